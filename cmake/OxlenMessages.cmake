# Protocol-message classes generated from schemas at build time.
#
# oxlen_generate_messages(<target> SCHEMA <file.msg> OUTDIR <dir> [NAME <base>])
#   Runs common/networking/generator/generate_messages.py on the schema and
#   adds the generated <dir>/<base>.cpp (and its header) to <target>. <base>
#   defaults to the schema's file name without extension. Put <dir> under
#   ${PROJECT_BINARY_DIR}/src so that code includes the header by its path
#   ("common/networking/cpp/rpc_headers.h"). Nothing generated is committed;
#   the schema language is described in common/networking/generator/README.md.


function(oxlen_generate_messages target)
  cmake_parse_arguments(ARG "" "SCHEMA;OUTDIR;NAME" "" ${ARGN})
  if(NOT ARG_SCHEMA OR NOT ARG_OUTDIR)
    message(FATAL_ERROR "oxlen_generate_messages: SCHEMA and OUTDIR are required")
  endif()
  get_filename_component(schema ${ARG_SCHEMA} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARG_NAME)
    set(base ${ARG_NAME})
    set(name_args --name ${ARG_NAME})
  else()
    get_filename_component(base ${schema} NAME_WE)
    set(name_args)
  endif()
  file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${schema})
  set(generator ${PROJECT_SOURCE_DIR}/common/networking/generator/generate_messages.py)
  set(outputs ${ARG_OUTDIR}/${base}.h ${ARG_OUTDIR}/${base}.cpp)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${Python3_EXECUTABLE} ${generator} --schema ${schema} --outdir ${ARG_OUTDIR}
            --display-schema ${shown} ${name_args}
    DEPENDS ${generator} ${schema}
    COMMENT "Generating message classes from ${shown}"
    VERBATIM)
  target_sources(${target} PRIVATE ${outputs})
  target_include_directories(${target} PUBLIC ${PROJECT_BINARY_DIR}/src)
endfunction()
