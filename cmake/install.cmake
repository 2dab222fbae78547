# Installing the programs and their manual pages:
#   cmake --install build --prefix P   puts them into P/bin and P/share/man/man1.
# Each manual page is made at build time by help2man from the program's own
# --help text, so the page says what the program says, and a change of the
# help text changes the page.
include(GNUInstallDirs)

# Every program and tool a user runs (tests and benchmarks stay in the build).
set(QRV_INSTALLED_PROGRAMS prundex cardlin bellwick postwick pcsim qrvinit qrvdump qrvcheck qrvdb qrvdemo)

# The programs with a manual page, and the line under NAME of each.
set(QRV_MAN_prundex "archive, purge, restore and copy the data files of a data directory")
set(QRV_MAN_cardlin "load a delimited list of people into the directory files of a data directory")
set(QRV_MAN_pcsim "run scenarios on the simulated PC that the resident alarms run on")
set(QRV_MAN_qrvinit "make an empty data directory")
set(QRV_MAN_qrvdump "print a database file or a side file as text, CSV or JSON")
set(QRV_MAN_qrvcheck "check database files or every database file of a directory")
set(QRV_MAN_qrvdb "set up the engine's database directory and file-location list")
set(QRV_MAN_qrvdemo "fill a data directory with generated records")

find_program(QRV_HELP2MAN help2man)
if(NOT QRV_HELP2MAN)
  message(FATAL_ERROR "help2man is needed to make the manual pages: run scripts/setup.sh (or apt-get install help2man)")
endif()

set(QRV_MAN_DIR ${CMAKE_BINARY_DIR}/man/man1)
file(MAKE_DIRECTORY ${QRV_MAN_DIR})
foreach(p ${QRV_INSTALLED_PROGRAMS})
  if(NOT TARGET ${p})
    continue()
  endif()
  install(TARGETS ${p} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(NOT DEFINED QRV_MAN_${p})
    continue()
  endif()
  # help2man reads the --help text through cmake/man_help_filter.sh, which
  # gives PRUNDEX's numbered argument list one entry an argument (help2man
  # would run it into one paragraph); the other texts pass through as they are.
  set(help_source ${CMAKE_BINARY_DIR}/man/help/${p})
  file(GENERATE OUTPUT ${help_source}
    CONTENT "#!/bin/sh\nexec sh ${CMAKE_SOURCE_DIR}/cmake/man_help_filter.sh $<TARGET_FILE:${p}> \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  # The version comes from here rather than from the program's --version,
  # so a page is right even for a program whose --version is still to come.
  add_custom_command(OUTPUT ${QRV_MAN_DIR}/${p}.1
    COMMAND ${QRV_HELP2MAN} --no-info --section=1 --name=${QRV_MAN_${p}}
            --version-string=${PROJECT_VERSION} --output=${QRV_MAN_DIR}/${p}.1 ${help_source}
    DEPENDS ${p} ${CMAKE_SOURCE_DIR}/cmake/man_help_filter.sh
    COMMENT "Manual page ${p}.1 from ${p} --help"
    VERBATIM)
  add_custom_target(man_${p} ALL DEPENDS ${QRV_MAN_DIR}/${p}.1)
  install(FILES ${QRV_MAN_DIR}/${p}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
