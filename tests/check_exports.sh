#!/bin/sh
# The plug-in exports VSTPluginMain alone, refers to host_engine_changed only
# weakly, needs nothing but libc, libm, libpthread and the dynamic loader,
# asks for no glibc newer than 2.34 and uses no static TLS.
set -eu
readelf=$1
plugin=$2
max_glibc=2.34  # glibc 2.34 moved pthread into libc; newer would shut out current LTS hosts

defined=$("$readelf" --dyn-syms -W "$plugin" | awk '$7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK") && $4 != "SECTION" {print $8}' | sed 's/@.*//' | sort -u)
if [ "$defined" != "VSTPluginMain" ]; then
    echo "defined dynamic symbols are not just VSTPluginMain:"; echo "$defined"; exit 1
fi

hook=$("$readelf" --dyn-syms -W "$plugin" | awk '$8 == "host_engine_changed" {print $5 " " $7}')
if [ "$hook" != "WEAK UND" ]; then
    echo "host_engine_changed is not an undefined weak reference: '$hook'"; exit 1
fi

needed=$("$readelf" -d -W "$plugin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for lib in $needed; do
    case "$lib" in
        libc.so.6|libm.so.6|libpthread.so.0|ld-linux-x86-64.so.2|ld-linux-aarch64.so.1) ;;
        *) echo "unexpected NEEDED library: $lib"; exit 1 ;;
    esac
done

# A dlopened library with static TLS fails to load once the loader's small
# reserve for such libraries is taken.
if "$readelf" -d -W "$plugin" | grep -q 'STATIC_TLS'; then
    echo "the library uses static TLS"; exit 1
fi

newest=$("$readelf" --dyn-syms -W "$plugin" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -t. -k1,1n -k2,2n -k3,3n | tail -n 1)
if [ -n "$newest" ] && [ "$(printf '%s\n%s\n' "$newest" "$max_glibc" | sort -t. -k1,1n -k2,2n -k3,3n | tail -n 1)" != "$max_glibc" ]; then
    echo "requires GLIBC_$newest, newer than GLIBC_$max_glibc"; exit 1
fi
echo "exports: $defined; needed: $needed; newest glibc: ${newest:-none}"
