# The model import benchmark imports through the plug-in beside a bare library read.
find_package(assimp 5 REQUIRED)
target_link_libraries(bench_modelimport PRIVATE OrvaniteAssimpPlugin assimp::assimp Qt5::Widgets)
target_compile_definitions(bench_modelimport PRIVATE TRAVIK_BIN_DIR="${TRAVIK_BIN_DIR}" TRAVIK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(bench_modelimport RenderSystem_Windowless TravikModelImporter)
