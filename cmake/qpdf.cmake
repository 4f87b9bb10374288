# qpdf, for PDF input.  Sets MORVANE_QPDF_LIBRARIES (what to link, in link
# order) and MORVANE_QPDF_INCLUDE_DIR (where qpdf/QPDF.hh is), both empty
# where there is no libqpdf.  Its users define POINTERHOLDER_TRANSITION=4,
# as qpdf's own build does, and take the folder as a SYSTEM one: qpdf's
# headers warn otherwise (-Wextra).
#   Windows: MORVANE_DEPS_PREFIX's static libqpdf.a (scripts/build-mingw-deps)
#     and, by file, the libraries it calls (MORVANE_DEPS_PREFIX/QPDF_DEPS:
#     libjpeg, zlib).  No system library beyond KERNEL32 and msvcrt: it is
#     built without its OS random source, CryptGenRandom of ADVAPI32.
#   Linux: Debian's libqpdf (libqpdf-dev), by pkg-config; for a cross build
#     to another Debian architecture (cmake/linux-i686.cmake), that
#     architecture's.
set(MORVANE_QPDF_LIBRARIES "")
set(MORVANE_QPDF_INCLUDE_DIR "")
if(MORVANE_DEPS_PREFIX)
  # A prefix built before libqpdf was in it has none; a new build of the
  # prefix writes VERSIONS anew.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MORVANE_DEPS_PREFIX}/VERSIONS)
  if(EXISTS ${MORVANE_DEPS_PREFIX}/lib/libqpdf.a)
    if(NOT EXISTS ${MORVANE_DEPS_PREFIX}/QPDF_DEPS)
      message(FATAL_ERROR "morvane: MORVANE_DEPS_PREFIX has libqpdf.a but no QPDF_DEPS (scripts/build-mingw-deps builds it)")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MORVANE_DEPS_PREFIX}/QPDF_DEPS)
    file(STRINGS ${MORVANE_DEPS_PREFIX}/QPDF_DEPS morvane_qpdf_deps)
    # By file name: GNU ld would take a .dll.a for -lNAME.
    set(MORVANE_QPDF_LIBRARIES ${MORVANE_DEPS_PREFIX}/lib/libqpdf.a)
    foreach(lib ${morvane_qpdf_deps})
      if(NOT EXISTS ${MORVANE_DEPS_PREFIX}/lib/${lib})
        message(FATAL_ERROR "morvane: MORVANE_DEPS_PREFIX has no lib/${lib} (scripts/build-mingw-deps builds it)")
      endif()
      list(APPEND MORVANE_QPDF_LIBRARIES ${MORVANE_DEPS_PREFIX}/lib/${lib})
    endforeach()
    set(MORVANE_QPDF_INCLUDE_DIR ${MORVANE_DEPS_PREFIX}/include)
  endif()
elseif(NOT WIN32)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    # The build machine's pkg-config reads its own architecture's .pc
    # files: a cross build reads the target's instead.
    set(morvane_cross_pc OFF)
    if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE)
      set(morvane_cross_pc ON)
      set(morvane_saved_pc_libdir_set OFF)
      if(DEFINED ENV{PKG_CONFIG_LIBDIR})
        set(morvane_saved_pc_libdir_set ON)
        set(morvane_saved_pc_libdir "$ENV{PKG_CONFIG_LIBDIR}")
      endif()
      set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig:/usr/share/pkgconfig")
    endif()
    pkg_check_modules(MORVANE_PC_QPDF QUIET libqpdf)
    if(MORVANE_PC_QPDF_FOUND)
      set(MORVANE_QPDF_LIBRARIES ${MORVANE_PC_QPDF_LINK_LIBRARIES})
      pkg_get_variable(MORVANE_QPDF_INCLUDE_DIR libqpdf includedir)
    endif()
    if(morvane_cross_pc AND morvane_saved_pc_libdir_set)
      set(ENV{PKG_CONFIG_LIBDIR} "${morvane_saved_pc_libdir}")
    elseif(morvane_cross_pc)
      unset(ENV{PKG_CONFIG_LIBDIR})
    endif()
  endif()
endif()
