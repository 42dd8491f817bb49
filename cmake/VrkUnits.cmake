# One static library per folder under src/, named vrk_<unit>. Sources are globbed so that a
# new file in a unit needs no edit here. RECURSE: the folders below belong to the unit too (a
# unit split by feature, such as app/window and app/start); none of them may be another
# unit's. EXCLUDE names files relative to the unit's folder.
function(vrk_unit name)
  cmake_parse_arguments(U "RECURSE" "FOLDER" "DEPS;EXCLUDE" ${ARGN})
  if(NOT U_FOLDER)
    set(U_FOLDER ${name})
  endif()
  set(dir ${PROJECT_SOURCE_DIR}/src/${U_FOLDER})
  if(U_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  endif()
  foreach(ex IN LISTS U_EXCLUDE)
    list(REMOVE_ITEM sources ${dir}/${ex})
  endforeach()
  if(NOT sources)
    set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(vrk_${name} STATIC ${sources})
  target_include_directories(vrk_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(vrk_${name} PUBLIC ${U_DEPS})
  if(NOT "${U_DEPS}" MATCHES "Qt6::|vrk_platform_qt")
    set_target_properties(vrk_${name} PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
  endif()
  # For the test that holds every unit's includes to its DEPS.
  set_property(GLOBAL APPEND PROPERTY VRK_UNITS ${name})
  set_property(GLOBAL PROPERTY VRK_UNIT_${name}_FOLDER ${U_FOLDER})
  set_property(GLOBAL PROPERTY VRK_UNIT_${name}_DEPS ${U_DEPS})
  set_property(GLOBAL PROPERTY VRK_UNIT_${name}_RECURSE ${U_RECURSE})
endfunction()

# Writes the units vrk_unit() made, their folders and DEPS, into <build>/vrk_units.cmake for
# cmake/CheckUnitIncludes.cmake. Deferred to the end of the top level, so that a unit made late
# is in it too.
function(vrk_write_units)
  get_property(units GLOBAL PROPERTY VRK_UNITS)
  set(text "set(VRK_UNITS ${units})\n")
  foreach(unit IN LISTS units)
    get_property(folder GLOBAL PROPERTY VRK_UNIT_${unit}_FOLDER)
    get_property(deps GLOBAL PROPERTY VRK_UNIT_${unit}_DEPS)
    get_property(recurse GLOBAL PROPERTY VRK_UNIT_${unit}_RECURSE)
    string(APPEND text "set(VRK_UNIT_${unit}_FOLDER ${folder})\nset(VRK_UNIT_${unit}_DEPS ${deps})\n"
                       "set(VRK_UNIT_${unit}_RECURSE ${recurse})\n")
  endforeach()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/vrk_units.cmake CONTENT "${text}" @ONLY)
endfunction()

# One GoogleTest program per folder under tests/, named test_<name>.
function(vrk_test name)
  cmake_parse_arguments(T "OWN_MAIN" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock)
  if(NOT T_OWN_MAIN)
    target_link_libraries(test_${name} PRIVATE GTest::gtest_main)
  endif()
  if(NOT "${T_DEPS}" MATCHES "Qt6::|vrk_app|vrk_kbconfig|vrk_about|vrk_platform_qt")
    set_target_properties(test_${name} PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
  endif()
  target_compile_definitions(test_${name} PRIVATE
    VRK_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VRK_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${name} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
