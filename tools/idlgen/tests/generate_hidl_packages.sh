#!/bin/sh
# Writes the hidl-cpp backend's output for every HIDL package of the tree into OUT/<package>,
# so that two generator versions can be compared with `diff -r`:
#
#     tools/idlgen/tests/generate_hidl_packages.sh /tmp/before
#     (change the generator)
#     tools/idlgen/tests/generate_hidl_packages.sh /tmp/after
#     diff -r /tmp/before /tmp/after
set -eu
[ $# -eq 1 ] || { echo "usage: $0 OUT" >&2; exit 2; }
top=$(cd "$(dirname "$0")/../../.." && pwd)
out=$1

# package@version and its definition folder, dependencies first.
packages="
android.hardware.audio.common@5.0=platform/hidl/interfaces/audio/common/5.0
vendor.host.hidltest@1.0=platform/hidl/tests/hidltest/1.0
vendor.host.hidltest@1.1=platform/hidl/tests/hidltest/1.1
vendor.tiskra_brennimar.displayoffload@1.0=interfaces/displayoffload/1.0
vendor.tiskra_brennimar.displayoffload@1.1=interfaces/displayoffload/1.1
vendor.tiskra_brennimar.displayoffload@2.0=interfaces/displayoffload/2.0
vendor.vorlane.hardware.bluetooth.audio@2.0=hardware/bluetooth/audio/2.0
vendor.vorlane.hardware.bluetooth.audio@2.1=hardware/bluetooth/audio/2.1
"

# Every folder is known to every run; a package reads only what it imports.
includes=
for p in $packages; do
    includes="$includes -I ${p%%=*}=$top/${p#*=}"
done
for p in $packages; do
    name=${p%%=*}
    # The packages whose CMakeLists declare VIRTUAL_IBASE.
    case $name in
        vendor.vorlane.hardware.bluetooth.audio@*) options=--virtual-ibase ;;
        *) options= ;;
    esac
    # shellcheck disable=SC2086
    /usr/bin/python3 "$top/tools/idlgen/idlgen.py" --backend hidl-cpp --package "$name" \
        --out "$out/$name" $includes $options
done
