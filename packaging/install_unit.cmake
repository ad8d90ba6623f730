# Run by `cmake --install` (and by CPack): writes the systemd unit with the
# paths of this installation, which are known only now (--prefix may differ
# from the configured one). Given: KESTREL_UNIT_TEMPLATE, KESTREL_BINDIR,
# KESTREL_DOCDIR (relative to the prefix).
set(KESTREL_PROGRAM "${CMAKE_INSTALL_PREFIX}/${KESTREL_BINDIR}/kestrel")
foreach(dir "lib/systemd/system" "${KESTREL_DOCDIR}/examples")
  set(unit "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${dir}/kestrel@.service")
  message(STATUS "Installing: ${unit}")
  configure_file("${KESTREL_UNIT_TEMPLATE}" "${unit}" @ONLY)
endforeach()
