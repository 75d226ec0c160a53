# The kernel shapes dorvik compiles: the one list. Each row is a family, the counts it is compiled
# for, the registers a value takes there and how many counts one file compiles;
# the build makes those translation units (build/kernels/kernels_<family>_<counts>.cpp), so a
# parallel build spreads them evenly, each file about 1 s of headers and 0.3 to 1.5 s a count,
# and one table from shape to kernels (kernel_table.cpp) that make_form looks the run's shape up
# in. Within a count, the family compiles every position of 2^n its products take
# (kernel_family_*.hpp say which), and shapes that can share a kernel share it (an instance is
# compiled once however many rows name it): the avx2 products take K of E digits from 10 digits
# and the run-sized loops from 28 (LANE_PRODUCT_K_OF_E_DIGITS_MIN, LANE_RUN_SIZED_PRODUCT_DIGITS_MIN
# in montgomery_lanes.hpp); the ifma products serve every E from 4 digits and the squares from
# 48 (IFMA_ANY_E, IFMA_ANY_E_SQR_DIGITS_MIN in montgomery_ifma.hpp), the products run-sized
# from 33 (IFMA_RUN_SIZED_PRODUCT_DIGITS_MIN). The dispatch's choices and this list must agree: the test
# KernelTable.HoldsEveryShapeTheDispatchChooses walks every choice the dispatch can make against
# the table, and KernelTable.EveryShapeIsChosen the other way round.
#
#   family           counts  registers  counts a file   what the count is
set(DORVIK_KERNEL_SHAPES
  "one_word          0-1     1    2"       # lazy (results below 2N) or not
  "fixed             2-16    1    5"       # limbs, 2^n in word L - 1 or L - 2 (L = 2: also below n = 64)
  "avx2              3-4     3    2"       # digits of 28 bits, written out; K's digits KD, E = KD or KD + 1
  "avx2              5-9     2    5"
  "avx2              10-31   1    4"
  "avx2_run_sized    0-3     1    4"       # digits mod 4, the digit count read at run time (32 to 112)
  "ifma              1-3     4    3"       # digits of 52 bits, E = 0 (general modulus) to 3
  "ifma              4-6     2    3"
  "ifma              7-24    1    6"
  "ifma              25-60   1    4"
  "ifma_run_sized    1-3     1    3"       # E, the digit count read at run time (61 to 2044)
  "mpn               0-0     1    1"       # any limb count, on GMP's mpn layer
  "ntt               0-0     1    1"       # the transform squaring, any n it takes (kernel by the CPU)
  "fft               0-0     1    1"       # the floating-point transform squaring (FFTW), without IFMA
)
