# Writes the installation image: the files given (SOURCE=TARGET pairs, the
# target relative to the image) and the product INF that lists them.
# Called with -DIMAGE=<folder> -DVERSION=<x.y> -DFILES=<src>=<rel>;...
file(REMOVE_RECURSE ${IMAGE})
file(MAKE_DIRECTORY ${IMAGE})
set(program_lines "")
set(total 0)
foreach(pair ${FILES})
  string(REGEX REPLACE "=.*" "" source "${pair}")
  string(REGEX REPLACE "^[^=]*=" "" target "${pair}")
  get_filename_component(folder ${IMAGE}/${target} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  file(COPY_FILE ${source} ${IMAGE}/${target})
  file(SIZE ${source} size)
  math(EXPR total "${total} + ${size}")
  string(REPLACE "/" "\\" inf_name "${target}")
  string(APPEND program_lines "${inf_name}\r\n")
endforeach()
file(WRITE ${IMAGE}/Pelmor.inf
  "[Product]\r\nVersion=${VERSION}\r\nMinReqSize=${total}\r\nSysImageSize=0\r\nProgImageSize=${total}\r\n"
  "[ProgramFiles]\r\n${program_lines}[SystemFiles]\r\n")
