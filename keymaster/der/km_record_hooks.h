// Life-cycle hooks of the records whose meaning lives above their encoding. The record types name
// them here and the layer that gives the fields their meaning defines them: the parameter library
// (params/km_param_hooks.cc) for parameters, requests and responses, the key store
// (keys/km_blob_records.cc) for the key-blob records. The encoding itself needs neither.
#pragma once

// Lookups read the tag of every parameter of a set, so it is decoded once after decoding.
int km_param_after_decode(void* rec);
// A request's hidden parameters are marked as it is decoded.
int km_indata_after_decode(void* rec);
// A response never carries transient or hidden parameters.
int km_outdata_before_encode(void* rec);

// A new plaintext has version 2; its key bytes are wiped on release; decoding marks its hidden
// parameters; encoding drops its transient ones, so those are never stored.
void km_key_blob_on_new(void* rec);
void km_key_blob_on_free(void* rec);
int km_key_blob_after_decode(void* rec);
int km_key_blob_before_encode(void* rec);
// A new envelope has version 41.
void km_ekey_blob_on_new(void* rec);
// A new KM_WRAP has its buffers at full capacity; all five fields are wiped on release.
void km_wrap_on_new(void* rec);
void km_wrap_on_free(void* rec);
