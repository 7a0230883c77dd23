/*
 * Makes certificates for tests by running the openssl command line on files in one working
 * directory, and takes DER apart into a tree that can be changed and written back. The constructor
 * must run first, as it writes the CA configuration and database, the authority certificates and
 * the key that drk() relies on. drk() goes through the CA configuration, while issue() signs
 * directly with a given certificate and key. To alter a certificate, a test parses it, edits nodes
 * and passes the tree to resign(), which signs the first child anew and puts the result in the
 * third. A failed command in these three calls gives empty bytes.
 */
#include "cert_factory.h"

#include <fstream>

namespace rktest {

namespace {

// From 0x80 up, the low seven bits tell how many length octets follow: 82 01 2c reads as 0x012c =
// 300. at() throws if the input ends too early. *position is left on the first contents octet.
size_t read_length(const Bytes& der, size_t* position) {
    uint8_t first = der.at((*position)++);
    if (first < 0x80) return first;
    size_t length = 0;
    for (uint8_t i = 0; i < (first & 0x7F); ++i) length = length << 8 | der.at((*position)++);
    return length;
}

DerNode parse_at(const Bytes& der, size_t* position) {
    DerNode node;
    // One octet is taken as the whole tag, so tags in the long form are not understood.
    node.tag = der.at((*position)++);
    size_t length = read_length(der, position);
    size_t end = *position + length;
    // All levels of the recursion advance the same position, so each child starts where the one
    // before it ended.
    if (node.constructed()) {
        while (*position < end) node.children.push_back(parse_at(der, position));
    } else {
        node.contents.assign(der.begin() + static_cast<long>(*position), der.begin() + static_cast<long>(end));
        *position = end;
    }
    return node;
}

void put_length(Bytes* out, size_t length) {
    if (length < 0x80) {
        out->push_back(static_cast<uint8_t>(length));
        return;
    }
    Bytes octets;
    // Puts each octet in front of the earlier ones, giving the shortest big-endian form: for 300,
    // first 2c, then 01 before it, and the octet written ahead of them is 82.
    for (size_t l = length; l != 0; l >>= 8) octets.insert(octets.begin(), static_cast<uint8_t>(l));
    out->push_back(static_cast<uint8_t>(0x80 | octets.size()));
    out->insert(out->end(), octets.begin(), octets.end());
}

// The @...@ marks are filled in by the constructor; $dir is expanded by openssl. unique_subject =
// no lets tests issue the same subject repeatedly. The sections drk_pathlen1 to drk_ku_noncritical
// each change one point of drk_ext, so keep them in step with it, or a test will fail for a second
// reason. drk_no_profile_ext leaves out both basicConstraints and keyUsage.
const char kConfig[] = R"([ ca ]
default_ca = drk
[ drk ]
dir = @DIR@
database = $dir/index.txt
new_certs_dir = $dir
serial = $dir/serial
private_key = @CAKEY@
default_md = sha256
policy = any
unique_subject = no
[ any ]
commonName = optional
[ drk_ext ]
basicConstraints = critical,CA:TRUE,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ drk_pathlen1 ]
basicConstraints = critical,CA:TRUE,pathlen:1
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ drk_noncritical ]
basicConstraints = CA:TRUE,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ drk_no_crlsign ]
basicConstraints = critical,CA:TRUE,pathlen:0
keyUsage = critical,keyCertSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ drk_ca_false ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ drk_ku_noncritical ]
basicConstraints = critical,CA:TRUE,pathlen:0
keyUsage = keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ drk_no_profile_ext ]
subjectAltName = DNS:device.example.org
subjectKeyIdentifier = none
authorityKeyIdentifier = none
[ all_ext ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
subjectAltName = email:device@example.org,DNS:device.example.org,URI:https://example.org/d,IP:10.1.2.3,RID:1.2.3.4
issuerAltName = DNS:ca.example.org
[ leaf_ext ]
basicConstraints = CA:FALSE
)";

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains the mark is not
    // replaced again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

// Each number picks a child one level further down: {0, 3} is the fourth child of the first child,
// and {} is the node itself. A missing child throws. The reference points into the tree, so adding
// or removing siblings can invalidate it.
DerNode& DerNode::at(std::initializer_list<size_t> path) {
    DerNode* node = this;
    for (size_t i : path) node = &node->children.at(i);
    return *node;
}

// Reads one element from the start; bytes after it are ignored.
DerNode der_parse(const Bytes& der) {
    size_t position = 0;
    return parse_at(der, &position);
}

// Lengths are computed afresh from the inside out, so a changed node needs no correction in the
// nodes around it.
Bytes der_encode(const DerNode& node) {
    Bytes contents;
    if (node.constructed()) {
        for (const DerNode& child : node.children) {
            Bytes encoded = der_encode(child);
            contents.insert(contents.end(), encoded.begin(), encoded.end());
        }
    } else {
        contents = node.contents;
    }
    Bytes out{node.tag};
    put_length(&out, contents.size());
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

// The tag must be a primitive one: for a constructed tag der_encode writes the children and
// ignores contents.
DerNode der_primitive(uint8_t tag, const Bytes& contents) {
    DerNode node;
    node.tag = tag;
    node.contents = contents;
    return node;
}

DerNode der_constructed(uint8_t tag, std::vector<DerNode> children) {
    DerNode node;
    node.tag = tag;
    node.children = std::move(children);
    return node;
}

std::string test_data(const std::string& name) { return std::string(ROOTKEY_TEST_DATA) + "/" + name; }

CertFactory::CertFactory() {
    std::string config = replace_all(kConfig, "@DIR@", dir_.path(""));
    config = replace_all(config, "@CAKEY@", test_data("test_ca_rsa.pem"));
    dir_.write("openssl.cnf", text_bytes(config));
    // openssl ca expects its database file to exist, even if empty, and reads the next serial
    // number, in hex, from the serial file.
    dir_.write("index.txt", {});
    dir_.write("serial", text_bytes("1000\n"));
    // The authority's certificates: the expected issuer order (C, L, OU, CN), the same key
    // named with CN first, and the EC authority.
    run("openssl req -x509 -new -key " + test_data("test_ca_rsa.pem") +
        " -subj '/C=NO/L=Trondheim/OU=Vorlane Device Security/CN=Vorlane DRK Root CA' -days 9000 -out " +
        path("ca.pem"));
    // The order in -subj is the order in the encoded name, so this certificate differs from ca.pem
    // in its name while the key is the same.
    run("openssl req -x509 -new -key " + test_data("test_ca_rsa.pem") +
        " -subj '/CN=Vorlane DRK Root CA/C=NO/L=Trondheim/OU=Vorlane Device Security' -days 9000 -out " +
        path("ca_cn_first.pem"));
    run("openssl req -x509 -new -key " + test_data("test_ca_ec.pem") +
        " -subj '/C=NO/CN=Vorlane EC Root CA' -days 9000 -out " + path("ca_ec.pem"));
    run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + path("drk.pem"));
}

// caCert is a file name in the working directory. The signing key is fixed by the configuration,
// so it has to be a certificate made with the RSA test key, such as ca.pem or ca_cn_first.pem.
Bytes CertFactory::drk(const std::string& subject, const std::string& ext, const std::string& caCert) {
    std::string csr = path("drk.csr");
    std::string out = path("drk_out.der");
    // The output name is the same for each call, so an old file is removed first and cannot be
    // taken for a new result.
    std::remove(out.c_str());
    if (!run("openssl req -new -key " + path("drk.pem") + " -subj '" + subject + "' -out " + csr)) return {};
    // -preserveDN keeps the subject as requested; otherwise the policy would drop fields it does
    // not list, here all but commonName. The fixed dates run from 2023 to 2048.
    if (!run("openssl ca -batch -config " + path("openssl.cnf") + " -cert " + path(caCert) + " -in " + csr +
             " -out " + path("drk_out.pem") + " -extensions " + ext +
             " -startdate 230115000000Z -enddate 480115000000Z -preserveDN -notext"))
        return {};
    if (!run("openssl x509 -in " + path("drk_out.pem") + " -outform DER -out " + out)) return {};
    return dir_.read("drk_out.der");
}

Bytes CertFactory::issue(const std::string& keyFile, const std::string& subject, const std::string& caCert,
                         const std::string& caKey, const std::string& ext) {
    // The counter gives each call its own files. It is not the certificate's serial number, which
    // is the same for each one issued here.
    std::string name = "issued" + std::to_string(++serial_);
    if (!run("openssl req -new -key " + keyFile + " -subj '" + subject + "' -out " + path(name + ".csr"))) return {};
    std::string extension = ext.empty() ? "" : " -extfile " + path("openssl.cnf") + " -extensions " + ext;
    if (!run("openssl x509 -req -in " + path(name + ".csr") + " -CA " + caCert + " -CAkey " + caKey +
             " -sha256 -days 30 -set_serial 0x1122334455 -outform DER -out " + path(name + ".der") + extension))
        return {};
    return dir_.read(name + ".der");
}

// The tree is taken by value, so the caller's copy keeps its old signature. The algorithm in the
// second child is not touched and must already suit SHA-256 with the type of key given.
Bytes CertFactory::resign(DerNode cert, const std::string& keyFile) {
    dir_.write("tbs.der", der_encode(cert.children.at(0)));
    if (!run("openssl dgst -sha256 -sign " + keyFile + " -out " + path("tbs.sig") + " " + path("tbs.der"))) return {};
    // A BIT STRING starts with its count of unused bits, 0 here as a signature is whole octets.
    Bytes signature{0x00};
    Bytes sig = dir_.read("tbs.sig");
    signature.insert(signature.end(), sig.begin(), sig.end());
    cert.children.at(2).contents = signature;
    return der_encode(cert);
}

}  // namespace rktest
