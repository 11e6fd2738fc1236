/*
 * idct_8x8, idct_16x16 and idct_32x32 (8-bit): HEVC's inverse transforms.
 * Each of the two passes transforms eight columns at a time, as 32-bit sums
 * (two rows' products per lane with i32x4.dot_i16x8_s, split into even and
 * odd rows as in the standard's butterfly), scales and clips to 16 bits, and
 * writes its result transposed, so the second pass reads the first's rows as
 * columns and its output lands back in place. The sums are exact, so the
 * bytes equal the C code's whenever the coefficients past the block's last
 * significant one are zero, which the decoder guarantees. Rows and column
 * groups that hold only zeros are skipped; this replaces the C code's
 * col_limit, which is therefore not read.
 */
#include <wasm_simd128.h>

#include "libavutil/thread.h"

#include "simd128.h"

/* The coefficients the transforms multiply by, two rows' per 32-bit word as
 * i32x4.dot_i16x8_s takes them, so each product is one load and splat:
 * pairs[l][p][k] for the 2^(l+1)-point transform's rows 4p + 1 and 4p + 3
 * (level 0: rows 0 and 1 of the 2-point transform). */
static int32_t pairs[5][8][16];

/* The 32-point inverse transform's coefficient of row j at position k (the
 * n-point transform uses rows 0, 32/n, 2*32/n, ...), from the magnitudes of
 * the standard's first column: cos(pi * (2k + 1) * j / 64), scaled, as
 * m = (2k + 1) j mod 128. */
static int coefficient(int j, int k)
{
    static const int8_t magnitude[33] = {
        64, 90, 90, 90, 89, 88, 87, 85, 83, 82, 80, 78, 75, 73, 70, 67, 64,
        61, 57, 54, 50, 46, 43, 38, 36, 31, 25, 22, 18, 13, 9, 4, 0,
    };
    int m = (2 * k + 1) * j % 128;
    return m <= 32 ? magnitude[m] : m <= 64 ? -magnitude[64 - m] : m <= 96 ? -magnitude[m - 64] : magnitude[128 - m];
}

static void fill_pairs(void)
{
    for (int level = 0; level < 5; level++) {
        int n = 2 << level, scale = 32 / n;
        for (int j = 1; j < n; j += 4) {
            int a = level ? j : 0, b = level ? j + 2 : 1;  /* rows of the pair */
            for (int k = 0; k < (level ? n / 2 : 2); k++)
                pairs[level][j / 4][k] = (int32_t)((uint32_t)(uint16_t)coefficient(a * scale, k) |
                                                   (uint32_t)(uint16_t)coefficient(b * scale, k) << 16);
        }
    }
}

typedef struct { v128_t lo, hi; } sum8;   /* eight columns' 32-bit sums */

/* Two rows' lanes interleaved, for dot products with a pair of coefficients. */
static inline sum8 interleave(v128_t a, v128_t b)
{
    return (sum8){ wasm_i16x8_shuffle(a, b, 0, 8, 1, 9, 2, 10, 3, 11),
                   wasm_i16x8_shuffle(a, b, 4, 12, 5, 13, 6, 14, 7, 15) };
}

static inline sum8 dot(sum8 rows, const int32_t *pair)
{
    v128_t c = wasm_v128_load32_splat(pair);
    return (sum8){ wasm_i32x4_dot_i16x8(rows.lo, c), wasm_i32x4_dot_i16x8(rows.hi, c) };
}

static inline sum8 add(sum8 a, sum8 b)
{
    return (sum8){ wasm_i32x4_add(a.lo, b.lo), wasm_i32x4_add(a.hi, b.hi) };
}

static inline sum8 sub(sum8 a, sum8 b)
{
    return (sum8){ wasm_i32x4_sub(a.lo, b.lo), wasm_i32x4_sub(a.hi, b.hi) };
}

/* out[k], k < n: the n-point transform of rows x[0], x[step], ... x[(n-1) step]
 * of eight columns; rows at or past `used` are zero. Even rows make the
 * n/2-point transform, odd rows are taken two at a time. */
#define TRANSFORM(n, half, level)                                                   \
static inline __attribute__((always_inline))                                        \
void transform##n(const v128_t *x, int step, int used, sum8 *out)                   \
{                                                                                   \
    sum8 even[half], odd[half];                                                     \
    transform##half(x, 2 * step, (used + 1) / 2, even);                             \
    for (int k = 0; k < half; k++)                                                  \
        odd[k] = (sum8){ wasm_i32x4_splat(0), wasm_i32x4_splat(0) };                \
    for (int j = 1; j < n && j < used; j += 4) {                                    \
        sum8 rows = interleave(x[j * step], x[(j + 2) * step]);                     \
        for (int k = 0; k < half; k++)                                              \
            odd[k] = add(odd[k], dot(rows, &pairs[level][j / 4][k]));               \
    }                                                                               \
    for (int k = 0; k < half; k++) {                                                \
        out[k] = add(even[k], odd[k]);                                              \
        out[n - 1 - k] = sub(even[k], odd[k]);                                      \
    }                                                                               \
}

/* The same for the 32-point transform, one output pair at a time: its odd
 * part has 16 outputs of 8 row pairs each, and keeping 16 sums of eight
 * columns live (as above) spills them at every row pair; summing one output
 * at a time over the interleaved rows is 7 % faster on a camera's dense 4K
 * blocks, and no faster for the smaller transforms. */
#define TRANSFORM_BY_OUTPUT(n, half, level)                                         \
static inline __attribute__((always_inline))                                        \
void transform##n(const v128_t *x, int step, int used, sum8 *out)                   \
{                                                                                   \
    sum8 even[half], rows[n / 4];                                                   \
    int count = 0;                                                                  \
    transform##half(x, 2 * step, (used + 1) / 2, even);                             \
    for (int j = 1; j < n && j < used; j += 4)                                      \
        rows[count++] = interleave(x[j * step], x[(j + 2) * step]);                 \
    for (int k = 0; k < half; k++) {                                                \
        sum8 odd = { wasm_i32x4_splat(0), wasm_i32x4_splat(0) };                    \
        for (int p = 0; p < count; p++)                                             \
            odd = add(odd, dot(rows[p], &pairs[level][p][k]));                      \
        out[k] = add(even[k], odd);                                                 \
        out[n - 1 - k] = sub(even[k], odd);                                         \
    }                                                                               \
}

static inline __attribute__((always_inline)) void transform2(const v128_t *x, int step, int used, sum8 *out)
{
    (void)used;
    sum8 rows = interleave(x[0], x[step]);
    out[0] = dot(rows, &pairs[0][0][0]);
    out[1] = dot(rows, &pairs[0][0][1]);
}

TRANSFORM(4, 2, 1)
TRANSFORM(8, 4, 2)
TRANSFORM(16, 8, 3)
TRANSFORM_BY_OUTPUT(32, 16, 4)

/* Eight rows of eight 16-bit lanes, transposed in place. */
static inline void transpose8x8(v128_t r[8])
{
    v128_t a[8], b[8];
    for (int i = 0; i < 4; i++) {
        a[2 * i] = wasm_i16x8_shuffle(r[2 * i], r[2 * i + 1], 0, 8, 1, 9, 2, 10, 3, 11);
        a[2 * i + 1] = wasm_i16x8_shuffle(r[2 * i], r[2 * i + 1], 4, 12, 5, 13, 6, 14, 7, 15);
    }
    for (int i = 0; i < 2; i++) {
        for (int h = 0; h < 2; h++) {
            b[4 * i + 2 * h] = wasm_i32x4_shuffle(a[4 * i + h], a[4 * i + 2 + h], 0, 4, 1, 5);
            b[4 * i + 2 * h + 1] = wasm_i32x4_shuffle(a[4 * i + h], a[4 * i + 2 + h], 2, 6, 3, 7);
        }
    }
    for (int i = 0; i < 4; i++) {
        r[2 * i] = wasm_i64x2_shuffle(b[i], b[4 + i], 0, 2);
        r[2 * i + 1] = wasm_i64x2_shuffle(b[i], b[4 + i], 1, 3);
    }
}

/* One pass over an n x n block: column groups g < groups of `in`, each
 * transformed from its first `used` rows, scaled by `shift` with rounding,
 * clipped to 16 bits and written transposed into `out`. Both passes of every
 * size share it, which keeps one copy of each unrolled transform. */
static __attribute__((noinline))
void pass(const int16_t *in, int16_t *out, int n, int groups, int used, int shift)
{
    const v128_t round = wasm_i32x4_splat(1 << (shift - 1));
    for (int g = 0; g < groups; g++) {
        v128_t x[32];
        sum8 s[32];
        for (int j = 0; j < n; j++)
            x[j] = j < used ? wasm_v128_load(in + j * n + 8 * g) : wasm_i32x4_splat(0);
        switch (n) {
        case 8:  transform8(x, 1, used, s);  break;
        case 16: transform16(x, 1, used, s); break;
        default: transform32(x, 1, used, s); break;
        }
        for (int k0 = 0; k0 < n; k0 += 8) {
            v128_t r[8];
            for (int k = 0; k < 8; k++)
                r[k] = wasm_i16x8_narrow_i32x4(wasm_i32x4_shr(wasm_i32x4_add(s[k0 + k].lo, round), lumo_shift(shift)),
                                               wasm_i32x4_shr(wasm_i32x4_add(s[k0 + k].hi, round), lumo_shift(shift)));
            transpose8x8(r);
            for (int c = 0; c < 8; c++)
                wasm_v128_store(out + (8 * g + c) * n + k0, r[c]);
        }
    }
}

static inline __attribute__((always_inline)) void idct(int16_t *coeffs, int n)
{
    int16_t tmp[32 * 32] __attribute__((aligned(16)));
    /* The last row holding a non-zero coefficient and the last such group of eight columns. */
    v128_t columns[4] = { wasm_i32x4_splat(0), wasm_i32x4_splat(0), wasm_i32x4_splat(0), wasm_i32x4_splat(0) };
    int used = 0, groups = 0;
    for (int j = 0; j < n; j++) {
        v128_t row = wasm_i32x4_splat(0);
        for (int g = 0; g < n / 8; g++) {
            v128_t v = wasm_v128_load(coeffs + j * n + 8 * g);
            columns[g] = wasm_v128_or(columns[g], v);
            row = wasm_v128_or(row, v);
        }
        if (wasm_v128_any_true(row))
            used = j + 1;
    }
    for (int g = 0; g < n / 8; g++)
        if (wasm_v128_any_true(columns[g]))
            groups = g + 1;
    if (!groups)
        return;  /* all zero: so is the result */
    pass(coeffs, tmp, n, groups, used, 7);
    pass(tmp, coeffs, n, n / 8, 8 * groups, 12);
}

static void idct_8x8(int16_t *coeffs, int col_limit)
{
    (void)col_limit;
    idct(coeffs, 8);
}

static void idct_16x16(int16_t *coeffs, int col_limit)
{
    (void)col_limit;
    idct(coeffs, 16);
}

static void idct_32x32(int16_t *coeffs, int col_limit)
{
    (void)col_limit;
    idct(coeffs, 32);
}

void lumo_set_hevc_idct_simd128(HEVCDSPContext *c)
{
    static AVOnce filled = AV_ONCE_INIT;
    ff_thread_once(&filled, fill_pairs);  /* frame threads set up their tables at once */
    c->idct[1] = idct_8x8;
    c->idct[2] = idct_16x16;
    c->idct[3] = idct_32x32;
}
