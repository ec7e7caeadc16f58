# The build's install tree, build/install-tree: the desktop program, its
# resources and the install marker. Only a folder with the marker is ever
# replaced by a self-update, so the programs in build/src (beside the
# libraries, the harness and the tests) are never swapped out.
if(TARGET ostrel-desktop AND TARGET ostrel-install-marker)
  set(OSTREL_INSTALL_TREE ${CMAKE_BINARY_DIR}/install-tree)
  add_custom_target(ostrel_install_tree ALL
    COMMAND ${CMAKE_COMMAND}
            -DPROGRAM=$<TARGET_FILE:ostrel-desktop>
            -DRESOURCES=$<TARGET_FILE_DIR:ostrel-desktop>/resources
            -DMARKER_TOOL=$<TARGET_FILE:ostrel-install-marker>
            -DTREE=${OSTREL_INSTALL_TREE}
            -P ${PROJECT_SOURCE_DIR}/cmake/lay_out_install_tree.cmake
    COMMENT "Laying out the install tree"
    VERBATIM)
  add_dependencies(ostrel_install_tree ostrel-desktop ostrel-install-marker)
  # The stand-in local server is part of the resources.
  if(TARGET fake-veltan-server)
    add_dependencies(ostrel_install_tree fake-veltan-server)
  endif()
endif()
if(TARGET ostrel_install_tree AND TARGET ostrel_test_update)
  add_dependencies(ostrel_test_update ostrel_install_tree)
endif()
