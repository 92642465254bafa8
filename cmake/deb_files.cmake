# Run by CPack on the staged files, before the .deb is made of them: the man
# pages are gzipped (-n9: no name or time stamp, the most compression) and
# the licence becomes the package's copyright file, where Debian looks for both.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
file(GLOB pages "${root}/${CPACK_MOXBOOK_MANDIR}/man*/*.[1-9]")
if(NOT pages)
  message(FATAL_ERROR "no man pages staged below ${root}/${CPACK_MOXBOOK_MANDIR}")
endif()
foreach(page ${pages})
  execute_process(COMMAND gzip -n9 -f "${page}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip -n9 ${page} failed")
  endif()
endforeach()
file(RENAME "${root}/${CPACK_MOXBOOK_DOCDIR}/LICENSE" "${root}/${CPACK_MOXBOOK_DOCDIR}/copyright")
