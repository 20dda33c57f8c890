# After CPack (CPACK_POST_BUILD_SCRIPTS), two fixes CPack 3.25 cannot be told
# to make; each package is unpacked and built again from the same files.
# - A library package tells ldconfig by its trigger file only: CPack also
#   writes a postinst and postrm running ldconfig for every package with a
#   library in /usr/lib, which Debian's policy replaced by the trigger.
# - A -dbgsym package lists its files in md5sums by their paths in CPack's
#   staging folder, and has no copyright or changelog: it gets md5sums of its
#   own paths, and its doc folder is a link to its package's, as Debian's
#   own -dbgsym packages do.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(dir "${deb}.unpacked")
  file(REMOVE_RECURSE "${dir}")
  execute_process(COMMAND dpkg-deb -R "${deb}" "${dir}" COMMAND_ERROR_IS_FATAL ANY)
  set(rebuild OFF)
  if(EXISTS "${dir}/DEBIAN/triggers")
    file(REMOVE "${dir}/DEBIAN/postinst" "${dir}/DEBIAN/postrm")
    set(rebuild ON)
  endif()
  if(deb MATCHES "\\.ddeb$")
    file(STRINGS "${dir}/DEBIAN/control" package REGEX "^Package: ")
    string(REPLACE "Package: " "" package "${package}")
    string(REGEX REPLACE "-dbgsym$" "" main "${package}")
    file(MAKE_DIRECTORY "${dir}/usr/share/doc")
    file(CREATE_LINK "${main}" "${dir}/usr/share/doc/${package}" SYMBOLIC)
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${dir}" "${dir}/usr/lib/debug/*")
    list(SORT files)
    set(sums "")
    foreach(f IN LISTS files)
      file(MD5 "${dir}/${f}" sum)
      string(APPEND sums "${sum}  ${f}\n")
    endforeach()
    file(WRITE "${dir}/DEBIAN/md5sums" "${sums}")
    set(rebuild ON)
  endif()
  if(rebuild)
    execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b "${dir}" "${deb}"
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE "${dir}")
endforeach()
