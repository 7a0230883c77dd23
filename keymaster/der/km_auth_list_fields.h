// The fields of an authorization list, one line each:
//   index, context tag, field, kind, tag that fills it (0: filled by no tag), the list it goes
//   to (TEE hardware-enforced, SW software-enforced, NONE), and the field's own published tag.
#pragma once

// Pass a macro X with seven parameters to get one expansion per row; the struct members and the
// field table are both made this way. Indexes run from 0 to 43 without gaps, and context tags
// ascend. The low 28 bits of the published tag equal the context tag: 0x200000CB ends in 0xCB,
// which is 203. The filling tag is either that same tag or 0, and it is 0 exactly where the list
// is NONE. Published tags starting with 2 have kind SET_INT and those starting with 7 have NUL. A
// new row must keep these relations.
#define KM_AUTH_LIST_FIELDS(X)                                                                          \
    X(0, 1, purpose, SET_INT, 0x20000001, TEE, 0x20000001)                                              \
    X(1, 2, algorithm, INT, 0x10000002, TEE, 0x10000002)                                                \
    X(2, 3, key_size, INT, 0x30000003, TEE, 0x30000003)                                                 \
    X(3, 4, block_mode, SET_INT, 0x20000004, TEE, 0x20000004)                                           \
    X(4, 5, digest, SET_INT, 0x20000005, TEE, 0x20000005)                                               \
    X(5, 6, padding, SET_INT, 0x20000006, TEE, 0x20000006)                                              \
    X(6, 7, caller_nonce, NUL, 0x70000007, TEE, 0x70000007)                                             \
    X(7, 8, min_mac_length, INT, 0x30000008, TEE, 0x30000008)                                           \
    X(8, 10, ec_curve, INT, 0x1000000A, TEE, 0x1000000A)                                                \
    X(9, 200, rsa_public_exponent, INT, 0x500000C8, TEE, 0x500000C8)                                    \
    X(10, 203, mgf_digest, SET_INT, 0x200000CB, TEE, 0x200000CB)                                        \
    X(11, 303, rollback_resistance, NUL, 0, NONE, 0x7000012F)                                           \
    X(12, 305, early_boot_only, NUL, 0x70000131, TEE, 0x70000131)                                       \
    X(13, 400, active_date_time, INT, 0x60000190, SW, 0x60000190)                                       \
    X(14, 401, origination_expire_date_time, INT, 0x60000191, SW, 0x60000191)                           \
    X(15, 402, usage_expire_date_time, INT, 0x60000192, SW, 0x60000192)                                 \
    X(16, 405, usage_count_limit, INT, 0x30000195, SW, 0x30000195)                                      \
    X(17, 503, no_auth_required, NUL, 0x700001F7, TEE, 0x700001F7)                                      \
    X(18, 504, user_auth_type, INT, 0x100001F8, TEE, 0x100001F8)                                        \
    X(19, 505, auth_timeout, INT, 0x300001F9, TEE, 0x300001F9)                                          \
    X(20, 506, allow_while_on_body, NUL, 0, NONE, 0x700001FA)                                           \
    X(21, 507, trusted_user_presence_required, NUL, 0x700001FB, TEE, 0x700001FB)                        \
    X(22, 508, trusted_confirmation_required, NUL, 0x700001FC, TEE, 0x700001FC)                         \
    X(23, 509, unlocked_device_required, NUL, 0x700001FD, TEE, 0x700001FD)                              \
    X(24, 600, all_applications, NUL, 0, NONE, 0x70000258)                                              \
    X(25, 601, application_id, OCT, 0, NONE, 0x90000259)                                                \
    X(26, 701, creation_date_time, INT, 0x600002BD, SW, 0x600002BD)                                     \
    X(27, 702, origin, INT, 0x100002BE, TEE, 0x100002BE)                                                \
    X(28, 704, root_of_trust, ROT, 0, NONE, 0x900002C0)                                                 \
    X(29, 705, os_version, INT, 0x300002C1, TEE, 0x300002C1)                                            \
    X(30, 706, os_patchlevel, INT, 0x300002C2, TEE, 0x300002C2)                                         \
    X(31, 709, attestation_application_id, OCT, 0, NONE, 0x900002C5)                                    \
    X(32, 710, attestation_id_brand, OCT, 0x900002C6, TEE, 0x900002C6)                                  \
    X(33, 711, attestation_id_device, OCT, 0x900002C7, TEE, 0x900002C7)                                 \
    X(34, 712, attestation_id_product, OCT, 0x900002C8, TEE, 0x900002C8)                                \
    X(35, 713, attestation_id_serial, OCT, 0x900002C9, TEE, 0x900002C9)                                 \
    X(36, 714, attestation_id_imei, OCT, 0x900002CA, TEE, 0x900002CA)                                   \
    X(37, 715, attestation_id_meid, OCT, 0x900002CB, TEE, 0x900002CB)                                   \
    X(38, 716, attestation_id_manufacturer, OCT, 0x900002CC, TEE, 0x900002CC)                           \
    X(39, 717, attestation_id_model, OCT, 0x900002CD, TEE, 0x900002CD)                                  \
    X(40, 718, vendor_patchlevel, INT, 0x300002CE, TEE, 0x300002CE)                                     \
    X(41, 719, boot_patch_level, INT, 0x300002CF, TEE, 0x300002CF)                                      \
    X(42, 720, device_unique_attestation, NUL, 0, NONE, 0x700002D0)                                     \
    X(43, 721, identity_credential_key, NUL, 0, NONE, 0x700002D1)
