# A short, bounded libFuzzer run for ctest:
#   cmake -DFUZZER=<program> -DSEEDS=<folder> -DSCRATCH=<folder> -DRUNS=<n> [-DDICT=<file>]
#         [-DMAX_LEN=<bytes>, 65536 by default] [-DMORE_SEEDS=<folder>|<folder>...] -P RunFuzz.cmake
# New inputs go to SCRATCH (emptied first), so the seeds stay as the build made them and
# every run starts alike (fixed random seed).
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
if(NOT MAX_LEN)
  set(MAX_LEN 65536)
endif()
set(dict_option "")
if(DICT)
  set(dict_option -dict=${DICT})
endif()
set(more_seeds "")
if(MORE_SEEDS)
  string(REPLACE "|" ";" more_seeds "${MORE_SEEDS}")
endif()
execute_process(COMMAND ${FUZZER} -runs=${RUNS} -seed=1 -max_len=${MAX_LEN} -rss_limit_mb=2048 ${dict_option} ${SCRATCH} ${SEEDS}
                        ${more_seeds}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${result})")
endif()
