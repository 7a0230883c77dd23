// The engine of each algorithm.
#include "operations/km_asymm_ctx.h"
#include "operations/km_block_cipher.h"
#include "operations/km_ec.h"
#include "operations/km_hmac.h"
#include "operations/km_operation.h"
#include "operations/km_rsa.h"
#include "operations/km_symm_ctx.h"
#include "params/km_tag_values.h"

// AES and triple DES share one engine. RSA takes asymm_update directly, while EC goes through
// km_ec_update for its length checks first. The row of zeros marks the end, so a new algorithm's
// row belongs before it.
const km_operation_engine km_operation_engines[] = {
    {KM_ALGORITHM_RSA, km_rsa_begin, asymm_update, km_rsa_finish, km_asymm_release},
    {KM_ALGORITHM_EC, km_ec_begin, km_ec_update, km_ec_finish, km_asymm_release},
    {KM_ALGORITHM_AES, km_block_cipher_begin, km_block_cipher_update, km_block_cipher_finish,
     km_symm_release},
    {KM_ALGORITHM_TRIPLE_DES, km_block_cipher_begin, km_block_cipher_update, km_block_cipher_finish,
     km_symm_release},
    {KM_ALGORITHM_HMAC, km_hmac_begin, hmac_update, km_hmac_finish, km_symm_release},
    {0, nullptr, nullptr, nullptr, nullptr},
};
