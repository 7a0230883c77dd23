// Saturating fixed-point operators on 16-, 32- and 64-bit values, with the codec mathematics
// built on them. Exported under plain C names for hosts; the hiss reduction uses some of them.
// Saturation is reported through the process-wide flag Overflow; Carry serves the
// carry-propagating additions.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

extern int Overflow;
extern int Carry;
// Power-of-two polynomial (Q15) used by fnExp2.
extern short pswPCoefE[3];

// 16/32-bit basic operators.
short sature(int L_var1);
short abs_s(short var1);
short add(short var1, short var2);
short sub(short var1, short var2);
short mult(short var1, short var2);
int L_mult(short var1, short var2);
short negate(short var1);
short extract_h(int L_var1);
short extract_l(int L_var1);
short round_l(int L_var1);
int L_mac(int L_var3, short var1, short var2);
int L_msu(int L_var3, short var1, short var2);
int L_macNs(int L_var3, short var1, short var2);
int L_msuNs(int L_var3, short var1, short var2);
int L_add(int L_var1, int L_var2);
int L_sub(int L_var1, int L_var2);
int L_add_c(int L_var1, int L_var2);
int L_sub_c(int L_var1, int L_var2);
int L_negate(int L_var1);
short mult_r(short var1, short var2);
short shl(short var1, short var2);
short shr(short var1, short var2);
short shr_r(short var1, short var2);
short mac_r(int L_var3, short var1, short var2);
short msu_r(int L_var3, short var1, short var2);
int L_deposit_h(short var1);
int L_deposit_l(short var1);
int L_shl(int L_var1, short var2);
int L_shr(int L_var1, short var2);
int L_shr_r(int L_var1, short var2);
int L_abs(int L_var1);
int abs_L(int L_var1);
int L_sat(int L_var1);
short norm_s(short var1);
short norm_l(int L_var1);
short norm_L(int L_var1);
short div_s(short var1, short var2);

// 64-bit extensions.
long long LL_mult(int a, int b);
long long LL_add(long long a, long long b);
long long LL_sub(long long a, long long b);
long long LL_mac(long long acc, int a, int b);
long long LL_shl(long long a, short n);
long long LL_shr(long long a, short n);
short norm_ll(long long a);
int L_extract_h(long long a);
int L_extract_l(long long a);
int L_sature(long long a);
int L_mult_L(int a, int b);

// Codec mathematics: logarithms in Q26, linear values in Q31.
short shift_r(short x, short n);
int block_denorm(int* v, short count, short shift);
int L_mpy_ll(int a, int b);
int L_mpy_ls(int a, short s);
int L_divide(int num, int den);
int fnLog2(int x);
int fnLog10(int x);
int fnExp2(int x);
int fnExp10(int x);

#ifdef __cplusplus
}
#endif
