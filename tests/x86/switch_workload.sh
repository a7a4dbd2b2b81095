# A shell workload for the switch matrices: loops, pipes, subshells and busybox's compressors,
# digests, sort and awk, so that real code runs hot under each setting.
i=0 total=0
while [ $i -lt 300 ]; do
    total=$((total + i * i % 7))
    i=$((i + 1))
done
echo "loop total $total"
seq 1 1000 | awk '{ s += $1 * $1; if ($1 % 97 == 0) n++ } END { print "awk", s, n }'
seq 1 500 | sed 's/\(.\)$/\1-&/' | sort -t- -k2,2n -k1,1nr | head -n 5
for w in alpha bravo charlie delta echo foxtrot; do echo "$w ${#w}"; done | sort -k2,2n -k1,1r | tr '\n' ' '
echo
seq 1 1000 | awk '{ printf "%08x line %d of the input\n", $1 * 2654435761 % 4294967296, $1 }' > data.txt
md5sum data.txt
gzip -c data.txt > data.gz
gzip -9 -c data.txt | gunzip -c | md5sum
gunzip -c data.gz | cmp - data.txt && echo "round trip ok"
sort data.txt | md5sum
sort -r -k3,3n data.txt | head -n 3
cut -c1-2 data.txt | sort | uniq -c | sort -k1,1nr -k2 | head -n 4
echo "$(wc -l < data.txt) lines, $(tr -cd 'a' < data.txt | wc -c) a"
(echo sub; exit 3); echo "subshell $?"
x=$(echo abc | tr a-c x-z | rev); echo "$x"
