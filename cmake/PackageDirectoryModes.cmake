# SPDX-License-Identifier: GPL-3.0-or-later
# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) on the staged tree, before it becomes
# the package. `cmake --install` creates the folders it needs with mkdir, and
# mkdir applies the umask of whoever runs cpack: with umask 027 usr/ would be
# packed as 0750 and the programs unreadable to other users (lintian:
# non-standard-dir-perm). CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS cannot
# help, as the umask is applied after it. So every staged folder is set to
# 0755 here; files get their modes from the install rules and keep them.
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
set(folders "${CPACK_TEMPORARY_DIRECTORY}")
foreach(path IN LISTS staged)
  if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
    list(APPEND folders "${path}")
  endif()
endforeach()
file(CHMOD ${folders} DIRECTORY_PERMISSIONS
     OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
