# SPDX-License-Identifier: MIT
# The Python package's tests (pytest), against this tree's library and corpus.
# Included from tests/CMakeLists.txt.

# Debian's python3-pytest serves Debian's interpreter, which may not be the
# python3 found first on PATH.
set(TAVI_PYTEST_PYTHON "")
foreach(py ${Python3_EXECUTABLE} /usr/bin/python3)
  if(NOT TAVI_PYTEST_PYTHON AND EXISTS ${py})
    execute_process(COMMAND ${py} -c "import pytest" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(rc EQUAL 0)
      set(TAVI_PYTEST_PYTHON ${py})
    endif()
  endif()
endforeach()

set(TAVI_PYTEST_ENV
  PYTHONPATH=${PROJECT_SOURCE_DIR}/python
  PYTHONDONTWRITEBYTECODE=1
  TAVI_TEST_LIBRARY=$<TARGET_FILE:${TAVI_SONAME}>
  TAVI_TEST_CORPUS=${PROJECT_BINARY_DIR}/corpus
  ${TAVI_INTERPRETER_ENV})

if(TAVI_PYTEST_PYTHON)
  add_test(NAME Python.Package
           COMMAND ${TAVI_PYTEST_PYTHON} -m pytest -q -p no:cacheprovider
                   ${PROJECT_SOURCE_DIR}/python/tests)
  set_tests_properties(Python.Package PROPERTIES ENVIRONMENT "${TAVI_PYTEST_ENV}" TIMEOUT 600)
else()
  add_test(NAME Python.Package
           COMMAND sh -c "echo 'pytest not found: install python3-pytest (make deps)'; exit 1")
endif()
