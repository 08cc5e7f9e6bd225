# `cmake --install` lays out the same tree as the build's install-tree/: programs in bin/, the
# shared libraries in lib/, the simulated server in server/, then configuration/ and firmware/.
# halyard's header, pkg-config file and CMake package come from client/CMakeLists.txt.
install(TARGETS Lumetra Updrell Ventrik Torvik RUNTIME DESTINATION bin)
install(TARGETS presentation lumetra_platform_utils lumetra_platform_utils_core
  LIBRARY DESTINATION lib RUNTIME DESTINATION bin)
install(TARGETS Tessorad RUNTIME DESTINATION server)
install(FILES "${LUMETRA_INSTALL_TREE}/server/version.json" DESTINATION server)
install(DIRECTORY "${LUMETRA_INSTALL_TREE}/configuration/" DESTINATION configuration)
install(DIRECTORY "${LUMETRA_INSTALL_TREE}/firmware/" DESTINATION firmware)

# Ventrik's unit names the installed program, so it is written with the install-time prefix.
install(CODE "
  file(READ \"${PROJECT_SOURCE_DIR}/fanguard/systemd/ventrik.service.in\" _unit)
  string(REPLACE \"@bindir@\" \"\${CMAKE_INSTALL_PREFIX}/bin\" _unit \"\${_unit}\")
  set(_unit_file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/ventrik.service\")
  message(STATUS \"Installing: \${_unit_file}\")
  file(WRITE \"\${_unit_file}\" \"\${_unit}\")
")
