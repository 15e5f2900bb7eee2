# Prints one case's lines from the log of its suite's run (cmake/gtest-suite-run) and exits as the case
# ended: 0 when it passed or was skipped, 1 when it failed, did not run or its process ended in it.
#   awk -v name=SUITE.CASE -f gtest-case.awk LOG

function ends(prefix) {
    return index($0, prefix name) == 1 &&
           (length($0) == length(prefix name) || substr($0, length(prefix name) + 1, 1) ~ /[ ,]/)
}

!inside && $0 == "[ RUN      ] " name { inside = 1; found = 1 }
inside { print }
inside && ends("[       OK ] ") { result = "passed"; exit }
inside && ends("[  SKIPPED ] ") { result = "skipped"; exit }
inside && ends("[  FAILED  ] ") { result = "failed"; exit }

END {
    if (!found) {
        print name " did not run in its suite's process"
        exit 1
    }
    if (result == "") {
        print "-- the suite's process ended in " name
        exit 1
    }
    exit result == "failed" ? 1 : 0
}
