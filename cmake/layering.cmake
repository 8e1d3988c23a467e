# Which library owns which folder, and what every target links, written for the
# layering check (scripts/check_layering.py), which refuses a source file that
# includes a header of a library its target does not link.
#
#   prizedraw_owns(<target> <folder>...)   folders relative to the repository:
#                                          the files under them belong to <target>
#   prizedraw_write_layering_graph(<file>) called once, at the end of the top-level
#                                          CMakeLists.txt, after every target exists
#   prizedraw_add_layering_check(<file>)   the check as a step of the build (target
#                                          layering_check, in ALL) over that graph:
#                                          a breach fails the build

function(prizedraw_owns target)
  set_property(GLOBAL APPEND PROPERTY PRIZEDRAW_OWNERS ${target})
  set_property(GLOBAL PROPERTY PRIZEDRAW_OWNS_${target} "${ARGN}")
endfunction()

function(_prizedraw_targets_under dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _prizedraw_targets_under(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# A JSON array of the plain words of `list` (generator expressions left out).
function(_prizedraw_json_array list out)
  set(json "[]")
  set(i 0)
  foreach(item ${list})
    if(item MATCHES "^\\$<" OR item MATCHES "^-")
      continue()
    endif()
    string(JSON json SET "${json}" ${i} "\"${item}\"")
    math(EXPR i "${i} + 1")
  endforeach()
  set(${out} "${json}" PARENT_SCOPE)
endfunction()

function(prizedraw_write_layering_graph file)
  set(json "{\"owners\": {}, \"targets\": {}}")
  get_property(owners GLOBAL PROPERTY PRIZEDRAW_OWNERS)
  foreach(owner ${owners})
    get_property(folders GLOBAL PROPERTY PRIZEDRAW_OWNS_${owner})
    _prizedraw_json_array("${folders}" arr)
    string(JSON json SET "${json}" owners ${owner} "${arr}")
  endforeach()
  _prizedraw_targets_under(${CMAKE_SOURCE_DIR} targets)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    get_target_property(dir ${t} SOURCE_DIR)
    set(sources "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT type STREQUAL "UTILITY")
      get_target_property(raw ${t} SOURCES)
      foreach(s ${raw})
        if(s MATCHES "^\\$<")
          continue()
        endif()
        cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY ${dir} OUTPUT_VARIABLE abs)
        list(APPEND sources ${abs})
      endforeach()
    endif()
    # links: what the target itself links (PUBLIC, PRIVATE and INTERFACE alike);
    # usage: what it passes on to those that link it (PUBLIC and INTERFACE).
    set(links "")
    set(usage "")
    if(NOT type STREQUAL "UTILITY")
      get_target_property(l1 ${t} INTERFACE_LINK_LIBRARIES)
      if(l1)
        list(APPEND links ${l1})
        list(APPEND usage ${l1})
      endif()
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(l2 ${t} LINK_LIBRARIES)
        if(l2)
          list(APPEND links ${l2})
        endif()
      endif()
    endif()
    list(REMOVE_DUPLICATES links)
    list(REMOVE_DUPLICATES usage)
    _prizedraw_json_array("${sources}" src_json)
    _prizedraw_json_array("${links}" link_json)
    _prizedraw_json_array("${usage}" usage_json)
    string(JSON json SET "${json}" targets ${t}
           "{\"type\": \"${type}\", \"sources\": ${src_json}, \"links\": ${link_json}, \"usage\": ${usage_json}}")
  endforeach()
  # Written only when it changed, so that the build's check does not run again
  # after a configure that changed nothing.
  file(WRITE ${file}.new "${json}\n")
  file(COPY_FILE ${file}.new ${file} ONLY_IF_DIFFERENT)
  file(REMOVE ${file}.new)
endfunction()

# The layering check as a step of the build: it runs when a source or header of
# the checkout, the graph or the checker changed, and a breach fails the build
# (the stamp is written only when the check passes). It reads text only, in well
# under a second.
function(prizedraw_add_layering_check graph)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(checker ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../scripts/check_layering.py)
  cmake_path(NORMAL_PATH checker)
  set(patterns "")
  foreach(folder src devserver tests bench fuzz load)
    foreach(suffix h hpp cpp cc)
      list(APPEND patterns ${CMAKE_SOURCE_DIR}/${folder}/*.${suffix})
    endforeach()
  endforeach()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${patterns})
  file(GLOB_RECURSE cmake_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/devserver/CMakeLists.txt)
  set(stamp ${CMAKE_BINARY_DIR}/layering_check.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${Python3_EXECUTABLE} ${checker} --root ${CMAKE_SOURCE_DIR} --graph ${graph} --stamp ${stamp}
    DEPENDS ${checker} ${graph} ${files} ${cmake_files}
    COMMENT "Checking the layering (includes against links)"
    VERBATIM)
  add_custom_target(layering_check ALL DEPENDS ${stamp})
endfunction()
