# The segmentation network for background removal: the IS-Net weights of a
# pinned npm package, fetched with `npm pack` at build time (the package's
# code is never installed or run), checked against the pinned integrity and
# rewritten as an ONNX graph that our reader and OpenCV's importer read, its weights kept
# fp16 as published, into <build>/resources/models/.
#
# PW_ISNET_TARBALL: use this tarball instead of fetching it.
# PW_FETCH_MODELS=OFF with no tarball: no model; background removal then
# reports itself unavailable.
set(PW_ISNET_PACKAGE "@imgly/background-removal-data@1.4.5")
set(PW_ISNET_TARBALL_NAME "imgly-background-removal-data-1.4.5.tgz")
set(PW_ISNET_INTEGRITY
  "sha512-iRXZpPd7YirbJ4eOZ3SlvbdJkAc/LxVjzWLMHOezmRrVThPJPdPc+Y2kHEAVFEVvpDIuvBDyOfTTFBSJT2QR5w==")

option(PW_FETCH_MODELS "Fetch the background-removal model through npm at build time" ON)
set(PW_ISNET_TARBALL "" CACHE FILEPATH "A local copy of the pinned model tarball")

set(PW_MODELS_DIR ${CMAKE_BINARY_DIR}/resources/models)
set(PW_ISNET_MODEL ${PW_MODELS_DIR}/isnet-fp16.onnx)
file(MAKE_DIRECTORY ${PW_MODELS_DIR})

if(PW_ISNET_TARBALL)
  set(isnet_tarball ${PW_ISNET_TARBALL})
elseif(PW_FETCH_MODELS)
  find_program(PW_NPM npm REQUIRED)
  set(isnet_tarball ${PW_MODELS_DIR}/download/${PW_ISNET_TARBALL_NAME})
  add_custom_command(OUTPUT ${isnet_tarball}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PW_MODELS_DIR}/download
    COMMAND ${PW_NPM} pack ${PW_ISNET_PACKAGE} --silent --pack-destination ${PW_MODELS_DIR}/download
    COMMENT "Fetching the background-removal model through npm"
    VERBATIM)
endif()

# The licences of the installed copy include the weights' own.
set(PW_ISNET_TARBALL_USED "${isnet_tarball}" CACHE INTERNAL "")
if(isnet_tarball)
  # Debian's python3-onnx lives in the system interpreter, not in whatever
  # python3 comes first on PATH.
  set(PW_SYSTEM_PYTHON /usr/bin/python3)
  set(converter ${CMAKE_SOURCE_DIR}/resources/models/convert_isnet.py)
  add_custom_command(OUTPUT ${PW_ISNET_MODEL}
    COMMAND ${PW_SYSTEM_PYTHON} ${converter} ${isnet_tarball} ${PW_ISNET_INTEGRITY} ${PW_ISNET_MODEL}
    DEPENDS ${isnet_tarball} ${converter}
    COMMENT "Converting the background-removal model for OpenCV"
    VERBATIM)
  add_custom_target(pw_background_model ALL DEPENDS ${PW_ISNET_MODEL})
else()
  add_custom_target(pw_background_model)
endif()
