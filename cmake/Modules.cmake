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
