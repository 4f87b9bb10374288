# bits WORDS: code words to bytes on standard output, first bit most
# significant, padded with 0 bits; EOL is 000000000001 and EOFB two EOLs.
# Sourced by the shell tests.
bits() {
  local s
  s=$(sed 's/EOFB/EOL EOL/g; s/EOL/000000000001/g; s/ //g' <<<"$1")
  while [ $((${#s} % 8)) -ne 0 ]; do s+=0; done
  for ((i = 0; i < ${#s}; i += 8)); do
    # shellcheck disable=SC2059
    printf "\\x$(printf %02x $((2#${s:i:8})))"
  done
}
