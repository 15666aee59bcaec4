# The editors' undo stack (ECEditorModule).
target_link_libraries(bench_editor_services PRIVATE ECEditorModule)
