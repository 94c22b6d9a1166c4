# The screen-mask toolkit's keyed files, compiled at build time by
# forgebench into the volume "/TIO" of device 0 that the toolkit's programs
# open: ${PROJECT_BINARY_DIR}/tio_files/volume holds the volume's host files (the
# directory "%tio" of a data tree's "0.device"). The tests copy it into
# their sandboxes, `make run` into the demo tree, and the installation puts
# it under share/mokal/tio.
#
# Any folder adds its sources (include this file first):
#   tio_compile(MESSAGES /MESS.0 <source>)          message source (phrasepack)
#   tio_compile(HELP /TFHLP.0 <source>)             help source (helppress)
#   tio_compile(MASK /MASKS <mask name> <source>)   mask source (formstamp)
# File names are given whole: the toolkit adds "." and the language to the
# help and message file names it is given, not to the masks file, and the
# compilers name the file as written. The volume is built once, after all
# folders are read, by the target `tio_files`.
include_guard(GLOBAL)

set(TIO_VOLUME_DIR ${PROJECT_BINARY_DIR}/tio_files/volume)

function(tio_compile kind file)
  if(kind STREQUAL "MASK")
    if(NOT ARGC EQUAL 4)
      message(FATAL_ERROR "tio_compile(MASK <file> <mask name> <source>)")
    endif()
    set(name ${ARGV2})
    set(source ${ARGV3})
  elseif(kind STREQUAL "MESSAGES" OR kind STREQUAL "HELP")
    if(NOT ARGC EQUAL 3)
      message(FATAL_ERROR "tio_compile(${kind} <file> <source>)")
    endif()
    set(name "")
    set(source ${ARGV2})
  else()
    message(FATAL_ERROR "tio_compile: unknown kind ${kind}")
  endif()
  get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_property(jobs GLOBAL PROPERTY MOKAL_TIO_JOBS)
  if(NOT jobs)
    # The volume is built once every folder has added its sources.
    cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _tio_files_target)
  endif()
  set_property(GLOBAL APPEND PROPERTY MOKAL_TIO_JOBS "${kind}|${file}|${name}|${source}")
endfunction()

function(_tio_files_target)
  get_property(jobs GLOBAL PROPERTY MOKAL_TIO_JOBS)
  set(dir ${PROJECT_BINARY_DIR}/tio_files)
  set(sources "")
  set(content "")
  foreach(job ${jobs})
    string(REPLACE "|" ";" fields "${job}")
    list(GET fields 3 source)
    list(APPEND sources ${source})
    string(APPEND content "${job}\n")
  endforeach()
  # Rewritten only when the list changes, so a build after a configure
  # compiles again only then.
  file(CONFIGURE OUTPUT ${dir}/jobs CONTENT "${content}" @ONLY)
  add_custom_command(OUTPUT ${dir}/stamp
    COMMAND sh ${PROJECT_SOURCE_DIR}/tools/forgebench/tio_volume.sh ${dir} $<TARGET_FILE_DIR:forgebench>
      $<TARGET_FILE_DIR:tallyd> ${dir}/jobs
    DEPENDS forgebench tallyd ${sources} ${dir}/jobs ${PROJECT_SOURCE_DIR}/tools/forgebench/tio_volume.sh
    COMMENT "Compiling the screen-mask toolkit's masks, help and messages into /TIO"
    VERBATIM)
  add_custom_target(tio_files ALL DEPENDS ${dir}/stamp)
  # The deferred call runs in the top folder's scope: the volume's path is
  # spelled out here (an empty variable would install from "/").
  install(DIRECTORY ${dir}/volume/ DESTINATION share/mokal/tio)
endfunction()

# The toolkit's own messages: the help pager's prompts and its answer to a
# topic without help.
tio_compile(MESSAGES /MESS.0 ${PROJECT_SOURCE_DIR}/tio/toolkit_messages.msg)
