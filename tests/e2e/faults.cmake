# Faults of the machine the program runs on, and the resting of the built-in
# synthesiser's output, on the same private services as the end-to-end tests.
virello_add_test(fault_tests
  SOURCES
    faults_test.cpp
    e2e_support.cpp
    ../support/services.cpp
  LIBS virello_app PkgConfig::JACK
  LABEL e2e)
add_dependencies(fault_tests virello)
target_compile_definitions(fault_tests PRIVATE
  VIRELLO_BINARY="$<TARGET_FILE:virello>"
  VIRELLO_ARTEFACT_DIR="${CMAKE_BINARY_DIR}/artefacts")

virello_add_test(resting_output_tests
  SOURCES
    resting_output_test.cpp
    e2e_support.cpp
    ../support/services.cpp
  LIBS virello_midi Qt6::Gui PkgConfig::JACK
  LABEL e2e)
target_compile_definitions(resting_output_tests PRIVATE VIRELLO_ARTEFACT_DIR="${CMAKE_BINARY_DIR}/artefacts")
