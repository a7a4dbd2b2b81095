# Prints the expected-value tables of WideIntegerTest.cpp, computed with unbounded integers.
# Run: python3 tests/unit/softfloat/make_wide_integer_tables.py
M=(1<<64)-1
def words(x,n): return [(x>>(64*(n-1-i)))&M for i in range(n)]
def val(ws): 
    x=0
    for w in ws: x=(x<<64)|w
    return x
def h(x): return "0x%016X"%x
import random
random.seed(7)
edges=[0,1,M,1<<63,(1<<63)-1,0x0123456789ABCDEF,0xFEDCBA9876543210]
def rw(): 
    r=random.random()
    if r<0.4: return random.choice(edges)
    return random.getrandbits(64)
out=[]
# shortShift128Left
out.append("const Shift128Case shortShift128LeftCases[] = {")
for cnt in [0,1,15,32,48,63]:
  for _ in range(2):
    a=[rw(),rw()]; z=(val(a)<<cnt)&((1<<128)-1)
    out.append("    {%s, %s, %d, %s, %s},"%(h(a[0]),h(a[1]),cnt,*map(h,words(z,2))))
out.append("};")
out.append("const Shift192Case shortShift192LeftCases[] = {")
for cnt in [0,1,14,31,63]:
  for _ in range(2):
    a=[rw(),rw(),rw()]; z=(val(a)<<cnt)&((1<<192)-1)
    out.append("    {%s, %s, %s, %d, %s, %s, %s},"%(h(a[0]),h(a[1]),h(a[2]),cnt,*map(h,words(z,3))))
out.append("};")
def jam128(x,c):
    if c==0: return x
    lost = x & ((1<<min(c,128))-1) if c<256 else x
    return (x>>c) | (1 if lost else 0)
out.append("const Shift128Case shift128RightJammingCases[] = {")
for cnt in [0,1,17,63,64,65,100,127,128,129,200]:
  for a in ([rw(),rw()],[1<<63,0],[0,1]):
    z=jam128(val(a),cnt)
    out.append("    {%s, %s, %d, %s, %s},"%(h(a[0]),h(a[1]),cnt,*map(h,words(z,2))))
out.append("};")
out.append("const Add192Case add192Cases[] = {")
cases=[([M,M,M],[0,0,1]),([0,M,M],[0,0,1]),([1,2,3],[4,5,6]),([M,0,M],[0,M,1])]
for _ in range(6): cases.append(([rw(),rw(),rw()],[rw(),rw(),rw()]))
for a,b in cases:
    z=(val(a)+val(b))&((1<<192)-1)
    out.append("    {%s, %s, %s, %s, %s, %s, %s, %s, %s},"%(*map(h,a),*map(h,b),*map(h,words(z,3))))
out.append("};")
out.append("const Add192Case sub192Cases[] = {")
cases=[([0,0,0],[0,0,1]),([1,0,0],[0,0,1]),([4,5,6],[1,2,3]),([0,M,0],[0,0,1]),([5,0,0],[5,0,0])]
for _ in range(6): cases.append(([rw(),rw(),rw()],[rw(),rw(),rw()]))
for a,b in cases:
    z=(val(a)-val(b))&((1<<192)-1)
    out.append("    {%s, %s, %s, %s, %s, %s, %s, %s, %s},"%(*map(h,a),*map(h,b),*map(h,words(z,3))))
out.append("};")
out.append("const Mul128To256Case mul128To256Cases[] = {")
cases=[([M,M],[M,M]),([0,1],[0,1]),([1,0],[1,0]),([0,0],[M,M]),([1<<63,0],[0,2])]
for _ in range(6): cases.append(([rw(),rw()],[rw(),rw()]))
for a,b in cases:
    z=val(a)*val(b)
    out.append("    {%s, %s, %s, %s, %s, %s, %s, %s},"%(*map(h,a),*map(h,b),*map(h,words(z,4))))
out.append("};")
out.append("const CountCase countLeadingZeros64Cases[] = {")
for a in [0,1,M,1<<63,(1<<63)-1,0x0000800000000000,0x00000000FFFFFFFF,0x00F0000000000000]:
    out.append("    {%s, %d},"%(h(a),64 if a==0 else 64-a.bit_length()))
out.append("};")
print("\n".join(out))
