# The ctest labels of every test, in one table (README, "Running the tests"):
#
#   an area       engine, layer, platform, prundex, cardlin, alarms, pc, tools,
#                 common, docs, fuzz: the part of the tree a test guards
#   quick         every test but those below: `ctest -L quick` in seconds
#   sweep         the fault and crash sweeps: one failed call or one kill at
#                 each point of a run in turn
#   concurrency,  several processes at once, the two-PC bed and the alarms
#   multipc,      under DOSBox: neither quick nor a sweep, each run apart
#   dosbox
#
# An area is a label of the folder (the LABELS directory property, which
# ctest gives every test of the folder).  Tests found by gtest_discover_tests
# exist only when ctest reads the test files, so "quick", "sweep" and the
# labels of the tests run apart are given there: for each test folder a small
# file is written that ctest includes after the folder's own test lists, and
# it labels every test of a GoogleTest program by its name.  A test added
# with add_test gives its own label where it is added (the multipc tests:
# multipc, alarms.dosbox_smoke: dosbox); the folders' CMakeLists.txt give
# no other.

# qrv_label_folder(<folder> <area labels>...
#                  [SWEEP <target> <regex>]... [APART <target> <label>]...)
#
# Labels the tests of tests/<folder>: the area labels, then "sweep" for a
# test of <target> whose name matches <regex> (a bracket argument keeps its
# backslashes), the <label> of APART for every test of that target, "quick"
# for the rest of the GoogleTest programs' tests.
function(qrv_label_folder folder)
  set(dir ${CMAKE_SOURCE_DIR}/tests/${folder})
  if(NOT EXISTS ${dir}/CMakeLists.txt)
    return()
  endif()
  set(areas "")
  set(sweeps "")
  set(aparts "")
  set(mode area)
  set(pending "")
  foreach(arg ${ARGN})
    if(arg STREQUAL "SWEEP" OR arg STREQUAL "APART")
      set(mode ${arg})
      set(pending "")
    elseif(mode STREQUAL "area")
      list(APPEND areas ${arg})
    elseif(pending STREQUAL "")
      set(pending ${arg})
    else()
      # Kept as "target|value" pairs; the value may hold any character.
      if(mode STREQUAL "SWEEP")
        list(APPEND sweeps "${pending}|${arg}")
      else()
        list(APPEND aparts "${pending}|${arg}")
      endif()
      set(pending "")
    endif()
  endforeach()
  set_property(DIRECTORY ${dir} PROPERTY LABELS ${areas})

  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(body "# Written by cmake/test_labels.cmake: quick, sweep or apart, for the tests of tests/${folder}.\n")
  foreach(t ${targets})
    get_property(is_gtest TARGET ${t} PROPERTY CTEST_DISCOVERED_TEST_COUNTER SET)
    if(NOT is_gtest)
      continue()
    endif()
    set(sweep_regex "")
    set(other quick)
    foreach(pair ${sweeps} ${aparts})
      string(FIND "${pair}" "|" bar)
      string(SUBSTRING "${pair}" 0 ${bar} name)
      math(EXPR from "${bar} + 1")
      if(name STREQUAL t)
        if(pair IN_LIST sweeps)
          string(SUBSTRING "${pair}" ${from} -1 sweep_regex)
        else()
          string(SUBSTRING "${pair}" ${from} -1 other)
        endif()
      endif()
    endforeach()
    string(APPEND body "foreach(_qrv_test IN LISTS ${t}_TESTS)\n")
    if(NOT sweep_regex STREQUAL "")
      string(APPEND body "  if(_qrv_test MATCHES [=[${sweep_regex}]=])\n"
                         "    set_tests_properties(\"\${_qrv_test}\" PROPERTIES LABELS sweep)\n"
                         "  else()\n"
                         "    set_tests_properties(\"\${_qrv_test}\" PROPERTIES LABELS ${other})\n"
                         "  endif()\n")
    else()
      string(APPEND body "  set_tests_properties(\"\${_qrv_test}\" PROPERTIES LABELS ${other})\n")
    endif()
    string(APPEND body "endforeach()\n")
  endforeach()
  set(file ${CMAKE_BINARY_DIR}/tests/${folder}/qrv_labels.cmake)
  file(WRITE ${file} "${body}")
  set_property(DIRECTORY ${dir} APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# The table.
qrv_label_folder(alarms alarms)
qrv_label_folder(btree engine
  SWEEP btree_tests [=[^(FailedWrites|FailedFromThenOn)\.]=])
qrv_label_folder(cardlin cardlin
  SWEEP cardlin_fault_sweep_test [=[.]=])
qrv_label_folder(common common)
qrv_label_folder(concurrency layer
  APART concurrency_tests concurrency)
qrv_label_folder(crash prundex
  SWEEP crash_tests [=[.]=]
  SWEEP fault_tests [=[.]=])
qrv_label_folder(docs docs)
qrv_label_folder(engine engine)
qrv_label_folder(fuzz engine fuzz)
qrv_label_folder(layer layer)
qrv_label_folder(lockfile layer)
qrv_label_folder(multipc platform)
qrv_label_folder(pc pc alarms)
qrv_label_folder(platform platform)
qrv_label_folder(prundex prundex
  SWEEP prundex_run_tests [=[^PrundexRun\.KilledArchiveRunLosesNothing$]=])
qrv_label_folder(tools tools
  SWEEP tools_qrvrepair_test [=[^RepairInterrupted\.]=])
