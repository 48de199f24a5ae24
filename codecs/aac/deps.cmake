# AAC: FAAD2 decodes; FFmpeg's AAC encoder in libavcodec encodes (loaded at its first use,
# codecs/ffmpeg).
target_link_libraries(qvdeps INTERFACE qvffmpeg faad)
