# Creates the producers' log folder at install time: owned by root and by the
# group ZT_LOG_GROUP, group-writable, setgid (new files keep the group), never
# writable by others. Users outside the group log to their own state folder.
#   ZT_LOG_FOLDER  the folder (default $ENV{DESTDIR}/var/log/nonbrand)
#   ZT_LOG_GROUP   the group (created as a system group when missing and run as root)
if(NOT ZT_LOG_GROUP)
  set(ZT_LOG_GROUP nonbrand)
endif()
if(NOT ZT_LOG_FOLDER)
  set(ZT_LOG_FOLDER "$ENV{DESTDIR}/var/log/nonbrand")
endif()
if(NOT ZT_LOG_GROUP MATCHES "^[a-z_][a-z0-9_-]*$")
  message(FATAL_ERROR "log folder: \"${ZT_LOG_GROUP}\" is not a valid group name")
endif()

file(MAKE_DIRECTORY "${ZT_LOG_FOLDER}")
# setgid and group-write; any write right for others is removed.
execute_process(COMMAND chmod 2775 "${ZT_LOG_FOLDER}" RESULT_VARIABLE mode_rc)
if(NOT mode_rc EQUAL 0)
  message(FATAL_ERROR "log folder: cannot set the mode of ${ZT_LOG_FOLDER}")
endif()

execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT uid STREQUAL "0")
  message(WARNING "log folder: ${ZT_LOG_FOLDER} made without root rights; its owner and group are "
                  "not root:${ZT_LOG_GROUP} (run the install as root). Until then users log to "
                  "~/.local/state/nonbrand.")
  return()
endif()

execute_process(COMMAND getent group "${ZT_LOG_GROUP}" RESULT_VARIABLE group_rc OUTPUT_QUIET)
if(NOT group_rc EQUAL 0)
  execute_process(COMMAND groupadd --system "${ZT_LOG_GROUP}" RESULT_VARIABLE add_rc)
  if(NOT add_rc EQUAL 0)
    message(FATAL_ERROR "log folder: group \"${ZT_LOG_GROUP}\" is missing and could not be created")
  endif()
  message(STATUS "log folder: created the group ${ZT_LOG_GROUP}; add the users who may log there")
endif()
execute_process(COMMAND chown "root:${ZT_LOG_GROUP}" "${ZT_LOG_FOLDER}" RESULT_VARIABLE own_rc)
if(NOT own_rc EQUAL 0)
  message(FATAL_ERROR "log folder: cannot give ${ZT_LOG_FOLDER} to root:${ZT_LOG_GROUP}")
endif()
# chown may clear the setgid bit: set the mode again.
execute_process(COMMAND chmod 2775 "${ZT_LOG_FOLDER}")
message(STATUS "log folder: ${ZT_LOG_FOLDER} (root:${ZT_LOG_GROUP}, 2775)")
