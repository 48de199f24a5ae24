# G.723.1 decoding through libavcodec's g723_1 decoder (loaded at its first use, codecs/ffmpeg).
target_link_libraries(qvdeps INTERFACE qvffmpeg)
