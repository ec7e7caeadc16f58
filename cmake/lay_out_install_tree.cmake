# cmake -DPROGRAM=… -DRESOURCES=… -DMARKER_TOOL=… -DTREE=… -P lay_out_install_tree.cmake
# The program goes in as a hard link (a copy where the file system has none):
# the linker writes a new file rather than into the old one, and an update
# replaces the tree by renaming, so the link never changes the build's program.
file(MAKE_DIRECTORY ${TREE})
get_filename_component(name ${PROGRAM} NAME)
file(REMOVE ${TREE}/${name})
file(CREATE_LINK ${PROGRAM} ${TREE}/${name} COPY_ON_ERROR)
if(IS_DIRECTORY ${RESOURCES})
  file(COPY ${RESOURCES} DESTINATION ${TREE})
endif()
execute_process(COMMAND ${MARKER_TOOL} ${TREE}/ostrel-install.json RESULT_VARIABLE written)
if(NOT written EQUAL 0)
  message(FATAL_ERROR "could not write the install marker of ${TREE}")
endif()
