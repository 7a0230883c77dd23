// Provisioning of the device root key: 0xB810 makes a fresh RSA-2048 key pair, keeps its private
// key pending and answers a signing request sealed for the provisioning application; 0xB811
// takes the certificate the authority issued for it and answers the device-root-key blob sealed
// for the service key manager itself.
#pragma once

#include <cstddef>
#include <cstdint>

#define PENDING_CSR_KEY_CAPACITY 1300u
#define CSR_BUFFER_SIZE 4096u
#define DRK_KEY_BITS 2048u

// The private key DER of the last successful signing request; length 0 when none is pending.
struct PendingCsrKey {
    uint8_t key[PENDING_CSR_KEY_CAPACITY];
    uint32_t length;
};
extern PendingCsrKey pendingCsrKey;

// Wipes the pending key and marks none pending.
void clearPendingCsrKey();

// A new RSA-2048 private key as DER into `output` (*outputLength: capacity in, length out);
// sealed for the service key manager instead when `seal` is set.
int generateRsaKeyPair(uint8_t* output, size_t* outputLength, int seal);

// 0xB810. `unused1` and `unused2` are passed as 0 by the dispatcher and read by nothing.
int generateCertificateSigningRequest(const uint8_t* dc, size_t dcLength, const uint8_t* uid,
                                      size_t uidLength, const uint8_t* unused1, size_t unused2,
                                      const uint8_t* field28, size_t field28Length, uint8_t* output,
                                      size_t* outputLength);

// 0xB811.
int installCertificate(const uint8_t* cert, size_t certLength, uint8_t* output, size_t* outputLength);
