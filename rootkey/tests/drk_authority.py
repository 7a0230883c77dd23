#!/usr/bin/env python3
"""The test certification authority of the device-root-key tests: issues certificates for
public keys the applications made (DER SubjectPublicKeyInfo), with fixed dates, the device-root-
key profile's extensions and the names each test asks for. The command line cannot set a fixed
notBefore, so certificates come from python3-cryptography's CertificateBuilder.

    drk_authority.py batch JOBS   one JSON object per line:
      spki, out         the subject's public key (DER) and the certificate to write (DER)
      ca_key            the authority's private key (PEM)
      ca_cert           the authority's certificate (PEM), whose subject becomes the issuer;
                        absent: the issuer text the applications expect, built here
      subject           [[attribute, value], ...] in order; attributes C, L, O, OU, CN, ST, DC,
                        UID, serialNumber, O_printable (O as a PrintableString)
      not_before, not_after   "YYYYMMDDhhmmss" (UTC)
      profile           "drk" (default: CA:TRUE pathlen 0, keyCertSign and cRLSign, both
                        critical, SKI and AKI by key hash) or "no_ski" (the same without SKI)
      serial            the serial number (default 4660)
"""
import datetime
import json
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.x509.oid import NameOID

ATTRIBUTES = {
    "C": NameOID.COUNTRY_NAME,
    "L": NameOID.LOCALITY_NAME,
    "O": NameOID.ORGANIZATION_NAME,
    "OU": NameOID.ORGANIZATIONAL_UNIT_NAME,
    "CN": NameOID.COMMON_NAME,
    "ST": NameOID.STATE_OR_PROVINCE_NAME,
    "DC": NameOID.DOMAIN_COMPONENT,
    "UID": NameOID.USER_ID,
    "serialNumber": NameOID.SERIAL_NUMBER,
}
EXPECTED_ISSUER = [("C", "NO"), ("L", "Trondheim"), ("OU", "Vorlane Device Security"), ("CN", "Vorlane DRK Root CA")]


def name(pairs):
    attributes = []
    for attribute, value in pairs:
        if attribute == "O_printable":
            attributes.append(x509.NameAttribute(NameOID.ORGANIZATION_NAME, value, x509.name._ASN1Type.PrintableString))
        else:
            attributes.append(x509.NameAttribute(ATTRIBUTES[attribute], value))
    return x509.Name([x509.RelativeDistinguishedName([a]) for a in attributes])


def when(text):
    return datetime.datetime.strptime(text, "%Y%m%d%H%M%S").replace(tzinfo=datetime.timezone.utc)


def issue(job):
    with open(job["spki"], "rb") as f:
        public_key = serialization.load_der_public_key(f.read())
    with open(job["ca_key"], "rb") as f:
        ca_key = serialization.load_pem_private_key(f.read(), password=None)
    if job.get("ca_cert"):
        with open(job["ca_cert"], "rb") as f:
            issuer = x509.load_pem_x509_certificate(f.read()).subject
    else:
        issuer = name(EXPECTED_ISSUER)
    profile = job.get("profile", "drk")
    builder = (
        x509.CertificateBuilder()
        .subject_name(name(job["subject"]))
        .issuer_name(issuer)
        .public_key(public_key)
        .serial_number(job.get("serial", 4660))
        .not_valid_before(when(job["not_before"]))
        .not_valid_after(when(job["not_after"]))
        .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
        .add_extension(
            x509.KeyUsage(
                digital_signature=False, content_commitment=False, key_encipherment=False,
                data_encipherment=False, key_agreement=False, key_cert_sign=True, crl_sign=True,
                encipher_only=False, decipher_only=False),
            critical=True)
    )
    if profile != "no_ski":
        builder = builder.add_extension(x509.SubjectKeyIdentifier.from_public_key(public_key), critical=False)
    builder = builder.add_extension(
        x509.AuthorityKeyIdentifier.from_issuer_public_key(ca_key.public_key()), critical=False)
    certificate = builder.sign(ca_key, hashes.SHA256())
    with open(job["out"], "wb") as f:
        f.write(certificate.public_bytes(serialization.Encoding.DER))


def main():
    if len(sys.argv) != 3 or sys.argv[1] != "batch":
        sys.exit(__doc__)
    with open(sys.argv[2]) as f:
        for line in f:
            if line.strip():
                issue(json.loads(line))


if __name__ == "__main__":
    main()
