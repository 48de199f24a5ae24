# The codec manager (msacm.cpp) serves every other wave format through FFmpeg's libavcodec
# (loaded at its first use, codecs/ffmpeg); libavformat's RIFF table maps format tags to codecs
# (loaded at its first lookup). It is part of the module, so the platform library carries no
# codec.
target_link_libraries(qvdeps INTERFACE qvffmpeg)
