// CBB, the byte builder of the TEE crypto library: appends integers, bytes and length-prefixed
// or DER-framed children to one growing (or fixed) buffer. A child's length prefix is written
// when the child is flushed, which happens as soon as its parent is written to again, so a
// builder never leaves a length in front of half a record. Any failure poisons the whole
// builder: every later call fails and CBB_finish gives nothing.
//
// Functions returning int give 1 on success and 0 on failure.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct cbb_buffer_st {
    uint8_t* buf;
    size_t len;
    size_t cap;
    char can_resize;  // 0 for a caller's fixed buffer
    char error;       // set by the first failure
};

typedef struct cbb_st CBB;
struct cbb_st {
    struct cbb_buffer_st* base;  // the buffer written to (own_base for a top-level builder)
    struct cbb_buffer_st own_base;
    CBB* child;                  // the open child, if any
    size_t offset;               // a child's length prefix position within the buffer
    uint8_t len_len;             // a child's prefix size (1 for DER, grown on flush)
    char is_asn1;                // a child with a DER length
    char is_child;
};

// DER identifier octets for CBB_add_asn1 (tag numbers up to 30).
#define CBB_ASN1_CONTEXT_SPECIFIC 0x80u
#define CBB_ASN1_CONSTRUCTED 0x20u
#define CBB_ASN1_BOOLEAN 0x01u
#define CBB_ASN1_INTEGER 0x02u
#define CBB_ASN1_BITSTRING 0x03u
#define CBB_ASN1_OCTETSTRING 0x04u
#define CBB_ASN1_NULL 0x05u
#define CBB_ASN1_OBJECT 0x06u
#define CBB_ASN1_UTF8STRING 0x0Cu
#define CBB_ASN1_SEQUENCE 0x30u
#define CBB_ASN1_SET 0x31u

void CBB_zero(CBB* cbb);
int CBB_init(CBB* cbb, size_t initial_capacity);
int CBB_init_fixed(CBB* cbb, uint8_t* buf, size_t len);
// Frees a growing buffer that was not finished; harmless on a zeroed or finished builder.
void CBB_cleanup(CBB* cbb);
// Flushes and hands out the bytes: a growing buffer passes to the caller (free it with
// OPENSSL_free); for a fixed buffer *out_data is the caller's own buffer.
int CBB_finish(CBB* cbb, uint8_t** out_data, size_t* out_len);
int CBB_flush(CBB* cbb);
// The bytes written so far (after CBB_flush); for a child, its contents.
const uint8_t* CBB_data(const CBB* cbb);
size_t CBB_len(const CBB* cbb);

int CBB_add_u8_length_prefixed(CBB* cbb, CBB* out_contents);
int CBB_add_u16_length_prefixed(CBB* cbb, CBB* out_contents);
int CBB_add_u24_length_prefixed(CBB* cbb, CBB* out_contents);
// A DER element with the identifier octet `tag`, its length in minimal definite form.
int CBB_add_asn1(CBB* cbb, CBB* out_contents, unsigned tag);
// Drops the open child and what it wrote.
void CBB_discard_child(CBB* cbb);

int CBB_add_bytes(CBB* cbb, const uint8_t* data, size_t len);
int CBB_add_zeros(CBB* cbb, size_t len);
// Reserves len bytes and points *out_data at them (valid until the next write).
int CBB_add_space(CBB* cbb, uint8_t** out_data, size_t len);
int CBB_add_u8(CBB* cbb, uint8_t value);
int CBB_add_u16(CBB* cbb, uint16_t value);   // big-endian
int CBB_add_u24(CBB* cbb, uint32_t value);
int CBB_add_u32(CBB* cbb, uint32_t value);
int CBB_add_u64(CBB* cbb, uint64_t value);
int CBB_add_u16le(CBB* cbb, uint16_t value);
int CBB_add_u32le(CBB* cbb, uint32_t value);
int CBB_add_u64le(CBB* cbb, uint64_t value);
// A DER INTEGER holding the non-negative value, minimally encoded.
int CBB_add_asn1_uint64(CBB* cbb, uint64_t value);
int CBB_add_asn1_octet_string(CBB* cbb, const uint8_t* data, size_t len);

#ifdef __cplusplus
}
#endif
