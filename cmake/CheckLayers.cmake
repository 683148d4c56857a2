# The one-way layers of the sources: a folder may include its own headers and those of the
# folders listed for it, never a folder above it. Checked at every configure (the build stops on
# a wrong-way include) and by the test "layers", which also runs it on a small tree that breaks
# the rule:
#   cmake -DVANTREL_LAYER_ROOT=<folder holding the layer folders> -P cmake/CheckLayers.cmake
#
# Order, lowest first: text, base -> net -> store -> log -> discovery | pictures -> crawl -> app
# -> ui | cli. discovery and pictures are siblings, as are ui and cli: neither includes the other.

set(VANTREL_LAYER_INCLUDES_text text)
set(VANTREL_LAYER_INCLUDES_base text base)
set(VANTREL_LAYER_INCLUDES_net text base net)
set(VANTREL_LAYER_INCLUDES_store text base net store)
set(VANTREL_LAYER_INCLUDES_log text base net store log)
set(VANTREL_LAYER_INCLUDES_discovery text base net store log discovery)
set(VANTREL_LAYER_INCLUDES_pictures text base net store log pictures)
set(VANTREL_LAYER_INCLUDES_crawl text base net store log discovery pictures crawl)
set(VANTREL_LAYER_INCLUDES_app text base net store log discovery pictures crawl app)
set(VANTREL_LAYER_INCLUDES_ui text base net store log discovery pictures crawl app ui)
set(VANTREL_LAYER_INCLUDES_cli text base net store log discovery pictures crawl app cli)
set(VANTREL_LAYERS text base net store log discovery pictures crawl app ui cli)

# Stops with FATAL_ERROR naming every source under `root` that includes a folder its layer may
# not include. Folders that are no layer are left alone; a missing layer folder is skipped.
function(vantrel_check_layers root)
  set(violations "")
  foreach(layer ${VANTREL_LAYERS})
    if(NOT IS_DIRECTORY "${root}/${layer}")
      continue()
    endif()
    file(GLOB_RECURSE sources "${root}/${layer}/*.h" "${root}/${layer}/*.cpp")
    foreach(source ${sources})
      file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[A-Za-z0-9_]+/")
      foreach(line ${includes})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([A-Za-z0-9_]+)/.*" "\\1" folder "${line}")
        list(FIND VANTREL_LAYERS "${folder}" is_layer)
        list(FIND VANTREL_LAYER_INCLUDES_${layer} "${folder}" allowed)
        if(is_layer GREATER -1 AND allowed EQUAL -1)
          file(RELATIVE_PATH shown "${root}" "${source}")
          string(STRIP "${line}" line)
          string(APPEND violations "\n  ${shown}: ${line} (${layer} may include only: ${VANTREL_LAYER_INCLUDES_${layer}})")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(violations)
    message(FATAL_ERROR "Includes against the layer order:${violations}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND VANTREL_LAYER_ROOT)
  vantrel_check_layers("${VANTREL_LAYER_ROOT}")
endif()
