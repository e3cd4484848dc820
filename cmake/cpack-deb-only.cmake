# Read by cpack once per generator. The lintian override is for the .deb
# alone: `cmake --install` and the other packages leave it out.
if(CPACK_GENERATOR STREQUAL "DEB")
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 build_dir)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS ${build_dir} clip-transfer
       deb_only /)
endif()
