# Checks the units' #include "<unit>/..." lines against the DEPS they are built with:
#   cmake -DUNITS=<units.cmake> -DSOURCES=<src folder> -P CheckUnitIncludes.cmake
# UNITS sets VRK_UNITS and, per unit, VRK_UNIT_<name>_FOLDER and VRK_UNIT_<name>_DEPS, as
# vrk_unit() recorded them. The rule:
#  - a unit may include its own headers and those of every unit its DEPS reach, directly or
#    through the DEPS of those (vrk_unit links PUBLIC, so that is what compiler and linker see);
#  - every unit named in its DEPS is included by the unit itself: a dependency wanted only by
#    another unit belongs in that unit's DEPS.
# An included path belongs to the unit whose folder is its longest leading part, so
# "platform/qt/x.h" is platform_qt's. Only the unit's own folder is read, not the folders
# below it, as vrk_unit builds it.
cmake_minimum_required(VERSION 3.25)
file(REAL_PATH "${SOURCES}" SOURCES)
include(${UNITS})

function(unit_of path out)
  set(best "")
  set(bestLength 0)
  foreach(unit IN LISTS VRK_UNITS)
    set(folder "${VRK_UNIT_${unit}_FOLDER}/")
    string(LENGTH "${folder}" length)
    string(SUBSTRING "${path}" 0 ${length} head)
    if(head STREQUAL folder AND length GREATER bestLength)
      set(best ${unit})
      set(bestLength ${length})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

function(direct_units unit out)
  set(units "")
  foreach(dep IN LISTS VRK_UNIT_${unit}_DEPS)
    if(dep MATCHES "^vrk_(.+)$" AND CMAKE_MATCH_1 IN_LIST VRK_UNITS)
      list(APPEND units ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${out} "${units}" PARENT_SCOPE)
endfunction()

set(problems "")
foreach(unit IN LISTS VRK_UNITS)
  direct_units(${unit} direct)
  set(reached ${unit})
  set(queue ${direct})
  while(queue)
    list(POP_FRONT queue next)
    if(NOT next IN_LIST reached)
      list(APPEND reached ${next})
      direct_units(${next} more)
      list(APPEND queue ${more})
    endif()
  endwhile()

  set(used "")
  file(GLOB files LIST_DIRECTORIES false "${SOURCES}/${VRK_UNIT_${unit}_FOLDER}/*")
  list(SORT files)
  foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    file(RELATIVE_PATH shown "${SOURCES}" "${file}")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" included "${line}")
      unit_of("${included}" owner)
      if(owner STREQUAL "")
        if(included MATCHES "/" AND EXISTS "${SOURCES}/${included}")
          list(APPEND problems "${shown} includes \"${included}\", which is in no unit of this build")
        endif()
        continue()
      endif()
      list(APPEND used ${owner})
      if(NOT owner IN_LIST reached)
        list(APPEND problems
             "${shown} includes \"${included}\", but the DEPS of ${unit} do not reach vrk_${owner}")
      endif()
    endforeach()
  endforeach()
  foreach(dep IN LISTS direct)
    if(NOT dep IN_LIST used)
      list(APPEND problems "${unit} has vrk_${dep} in its DEPS but includes nothing of it")
    endif()
  endforeach()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "The includes of the units and their DEPS disagree:\n  ${text}")
endif()
list(LENGTH VRK_UNITS count)
message(STATUS "The includes of ${count} units agree with their DEPS")
