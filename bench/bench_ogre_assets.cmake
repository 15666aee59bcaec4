# The Ogre asset benchmark loads meshes through the rendering module.
target_link_libraries(bench_ogre_assets PRIVATE OgreRenderingModule)
add_dependencies(bench_ogre_assets RenderSystem_Windowless)
