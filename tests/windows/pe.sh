# What check_dll.sh and check_exe.sh share, on the output of `objdump -p`
# (the host's objdump reads the PE files of both machines):
#   pe_machine DUMP FILE x86|x64      the file format is that machine's
#   pe_imports DUMP FILE DLL...       it imports from the DLLs named only
# Each prints what is wrong and sets status=1; pe_machine leaves the file
# format in `format`, pe_imports the DLLs it imports from in `imports`.
pe_machine() {
  local dump=$1 file=$2 want
  format=$(sed -n 's/.*file format //p' <<<"$dump")
  case "$3" in
    x86) want=pei-i386 ;;
    x64) want=pei-x86-64 ;;
  esac
  [ "$format" = "$want" ] || { echo "$file is $format, not $want"; status=1; }
}
pe_imports() {
  local dump=$1 file=$2 dll; shift 2
  imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$dump" | tr 'A-Z' 'a-z' | sort -u)
  for dll in $imports; do
    [[ " $* " == *" $dll "* ]] || { echo "$file imports from $dll"; status=1; }
  done
}
