# Musepack: the encoder's spectra run through libavutil's FFT (loaded at its first use,
# codecs/ffmpeg).
target_link_libraries(qvdeps INTERFACE qvffmpeg)
