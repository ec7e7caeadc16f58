# Helpers that keep the build data-driven: a folder of sources is a target, so
# adding a file needs no edit here.

# ostrel_glob(<var> <dir>...): every .cpp below the folders, sorted.
function(ostrel_glob out)
  set(files)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp")
    list(APPEND files ${found})
  endforeach()
  list(SORT files)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# ostrel_floor(<floor> [EXCLUDE <regex>...] [SOURCES <file>...] [FLOORS <floor>...]
#              [PUBLIC <lib>...] [PRIVATE <lib>...])
# The library ostrel_<floor> over the sources of src/<floor>/, linked to the
# floors below it that it names. Its headers are reached only through a folder
# of its own that holds a link to src/<floor>/, so a file can include a header
# of its own floor and of the floors it links, and an include that runs back up
# a floor fails to compile.
function(ostrel_floor floor)
  cmake_parse_arguments(arg "" "" "EXCLUDE;SOURCES;FLOORS;PUBLIC;PRIVATE" ${ARGN})
  ostrel_glob(sources ${CMAKE_CURRENT_SOURCE_DIR}/${floor})
  foreach(regex IN LISTS arg_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${regex}")
  endforeach()
  ostrel_include_root(root ${floor} ${CMAKE_CURRENT_SOURCE_DIR}/${floor})
  add_library(ostrel_${floor} STATIC ${sources} ${arg_SOURCES})
  target_include_directories(ostrel_${floor} PUBLIC ${root})
  list(TRANSFORM arg_FLOORS PREPEND ostrel_)
  target_link_libraries(ostrel_${floor}
    PUBLIC ${arg_FLOORS} ${arg_PUBLIC}
    PRIVATE ostrel_warnings ${arg_PRIVATE})
endfunction()

# ostrel_include_root(<var> <name> <path>...): a folder of the build tree that
# holds a link to each path under its own name; <var> is set to the folder.
function(ostrel_include_root out name)
  set(root ${CMAKE_BINARY_DIR}/include-roots/${name})
  file(MAKE_DIRECTORY ${root})
  foreach(path IN LISTS ARGN)
    get_filename_component(entry ${path} NAME)
    file(CREATE_LINK ${path} ${root}/${entry} SYMBOLIC)
  endforeach()
  set(${out} ${root} PARENT_SCOPE)
endfunction()
