// The simulated device behind libmuraven: its hardware root key, random source, clock, integrity
// flags, device nodes and the integrity-check application `Tavo`. One device per process;
// tests set what they need and call reset() between cases. Two devices are two root keys:
// what one seals, the other cannot open.
#pragma once

#include <tee_internal_api.h>

#include <cstdint>
#include <span>
#include <vector>

namespace muraven::device {

// A fresh device: the default root key, the host's random source, the host's monotonic clock,
// no flags set, default node values, and `Tavo` answering every item with zeros.
void reset();

// The 32-byte hardware root key. Every key the TEE derives (KDF, secure objects, REK) hangs on it.
void set_root_key(std::span<const uint8_t> key);
// A deterministic random source from the seed; an empty seed returns to the host's source.
void set_random_seed(std::span<const uint8_t> seed);
// A broken random source that serves only zero bytes, for tests of callers that must notice
// it; false returns to the source set before.
void set_random_stuck_at_zero(bool stuck);

// Freezes the clock at `ms` milliseconds; advance_time moves a frozen clock on.
void set_time_ms(uint64_t ms);
void advance_time_ms(uint64_t ms);
void use_host_clock();

// Integrity flags read by TEEQ_GetIrsFlagValue; a failure result makes that call fail.
void set_flag(uint32_t id, uint32_t value);
void set_flag_failure(TEE_Result result);

// "/dev/gatekeeper_driver": the auth-token key and the status word of its record.
void set_gatekeeper_key(std::span<const uint8_t> key);
void set_gatekeeper_status(uint32_t status);
// Makes open ("open") or ioctl ("ioctl") of a node fail with EIO; empty restores it.
void set_node_failure(const char* path, const char* call);
// "/dev/crypto_manager": the ioctl result for sign and verify (0 success). A successful sign
// writes an HMAC-SHA256 of handle and data under a device key; verify checks it.
void set_crypto_manager_result(int result);

// `Tavo` stand-in (UUID 00000000-0000-0000-0000-0053545354ab, command 9 reads one data item).
void set_tavo_item(uint32_t id, std::vector<uint8_t> data, uint32_t status = 0);
void set_tavo_reachable(bool reachable);       // false: opening a session fails
void set_tavo_command_fails(bool fails);       // true: the command answers an error
uint32_t tavo_sessions_opened();

}  // namespace muraven::device
