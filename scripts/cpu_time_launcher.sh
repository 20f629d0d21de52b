#!/usr/bin/env bash
# A compiler launcher that logs the processor time of every compile: one line
# "<output> <user s> <sys s> <wall s> <max RSS KB>" appended to $QH_CPU_TIME_LOG.
# Processor time, unlike the wall times in .ninja_log, barely changes with the
# number of jobs or the machine's load, so two build trees compare fairly even
# on a busy machine. Configure a scratch tree with it (no compiler cache):
#
#   cmake --preset linux-debug -B build/timed \
#     -DCMAKE_CXX_COMPILER_LAUNCHER=$PWD/scripts/cpu_time_launcher.sh \
#     -DCMAKE_C_COMPILER_LAUNCHER=$PWD/scripts/cpu_time_launcher.sh
#   QH_CPU_TIME_LOG=/tmp/timed.log ninja -C build/timed qh_test_programs
#   scripts/cpu_times.py /tmp/timed.log [/tmp/other.log]
output=unknown
previous=
for argument in "$@"; do
  if [ "$previous" = "-o" ]; then output=$argument; fi
  previous=$argument
done
exec /usr/bin/time -a -o "${QH_CPU_TIME_LOG:-/tmp/qh_cpu_times.log}" -f "$output %U %S %e %M" "$@"
