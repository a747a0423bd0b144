#!/bin/sh
# The ctest entry "shared_data": passes when the real test data is there,
# is reported as skipped (exit 77) when it is not, and fails under CI=true,
# where every real-data case must run.
# Usage: check_shared_data.sh DEFAULT_FOLDER
dir=${POLYTRACE_SHARED_DATA:-$1}
for part in mp tracks tiles/natural_earth; do
    if [ ! -d "$dir/$part" ]; then
        echo "real test data missing: no $dir/$part (point POLYTRACE_SHARED_DATA at the data folder)"
        if [ "${CI:-}" = true ]; then
            exit 1
        fi
        exit 77
    fi
done
echo "real test data: $dir"
