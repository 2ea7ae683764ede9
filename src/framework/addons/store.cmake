# The settings store add-on, compiled into pw_framework with the others.
list(APPEND PW_ADDON_SOURCES ${PW_ADDON_DIR}/store.cpp)
