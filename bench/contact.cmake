# Contact: the box-pair proximity query in the seesaw's poses and in general ones.
msp_add_bench(contact_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/contact_box_pair.cpp
  LIBS msp_contact)
