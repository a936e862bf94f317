# Shell functions the benchmarks share; sourced, not run.

# Copies of the given files, cycled, in folders of 500.
make_corpus() # folder count file...
{
    local folder="$1" count="$2" i=0
    shift 2
    local sources=("$@")
    while [ "$i" -lt "$count" ]; do
        local sub="$folder/d$((i / 500))"
        mkdir -p "$sub"
        local source="${sources[$((i % ${#sources[@]}))]}"
        cp "$source" "$sub/$i-$(basename "$source")"
        i=$((i + 1))
    done
    chmod -R u+w "$folder"
}
