cmake_minimum_required(VERSION 3.25)
# Makes sure the page's packages are installed before the page is built: a fresh clone has
# no ui/node_modules, so this installs them with `npm ci` (exactly the versions of
# package-lock.json). When that fails (no network, no npm registry), the build stops with
# the command to run by hand. A finished install (npm writes node_modules/.package-lock.json
# last) is left as it is; a half-made one is installed again.
# Run at build time (cmake -P). In: NPM (the npm program), UI_DIR.
set(installed "${UI_DIR}/node_modules/.package-lock.json")
if(EXISTS "${installed}")
  return()
endif()
set(hint "install them with:  cd ${UI_DIR} && npm ci  (or run scripts/install-deps.sh), then build again")
message(STATUS "The page's packages are missing; installing them (npm ci in ${UI_DIR})")
execute_process(COMMAND "${NPM}" ci --no-audit --no-fund
                WORKING_DIRECTORY "${UI_DIR}"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT EXISTS "${installed}")
  message(FATAL_ERROR "Installing the page's packages failed (npm ci: ${result}); ${hint}")
endif()
