# Writes the acceptance cases' generated inputs into OUT: lines.txt (10,000 pseudo-random lines
# with repeats) and big.dat (exactly 1 MiB of them, repeated).
set(x 12345)
set(lines "")
foreach(i RANGE 1 10000)
    math(EXPR x "(${x} * 1103515245 + 12345) % 2147483648")
    math(EXPR word "${x} % 1499")
    math(EXPR number "(${x} / 1499) % 100000")
    string(APPEND lines "item-${word} ${number} Line${i}\n")
endforeach()
file(WRITE ${OUT}/lines.txt "${lines}")
string(REPEAT "${lines}" 8 big)
string(SUBSTRING "${big}" 0 1048576 big)
file(WRITE ${OUT}/big.dat "${big}")
