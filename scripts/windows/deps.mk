# The order of the Windows dependency build: each library after the ones it compiles against, so
# that `make -j` runs independent builds side by side. Every step leaves a stamp when it is done.
# Variables: ROOT, WORK, PREFIX, JOBS (passed by scripts/windows-deps).
S := $(WORK)/stamps
RECIPES := $(ROOT)/scripts/windows/recipes.sh

# $(call step,NAME,RECIPE ARGS): run one recipe step with its output in logs/NAME.log.
define step
@start=$$(date +%s); \
if bash $(RECIPES) $(2) >$(WORK)/logs/$(1).log 2>&1; then \
  echo "windows-deps: $(1) done in $$(( $$(date +%s) - start )) s" >&2; touch $@; \
else \
  echo "windows-deps: $(1) failed; the end of $(WORK)/logs/$(1).log:" >&2; \
  tail -n 40 $(WORK)/logs/$(1).log >&2; exit 1; \
fi
endef

PACKAGES := zlib libffi pcre2 glib2.0 openssl opus libsrtp2 libnice gstreamer1.0 \
  gst-plugins-base1.0 gst-plugins-good1.0 gst-plugins-bad1.0 curl freetype glfw3 fmtlib googletest
LIBRARIES := intl zlib libffi pcre2 glib openssl opus libsrtp2 libnice gstreamer gst-base \
  gst-good gst-bad curl freetype glfw fmt googletest

all: $(addprefix $(S)/,$(LIBRARIES))

# The downloads alone: they wait on the network, not the processor, so scripts/windows-deps runs
# them all at once before the builds rather than in the builds' job slots.
fetch: $(addprefix $(S)/fetch-,$(PACKAGES))

$(S)/fetch-%:
	$(call step,fetch-$*,fetch $*)

$(S)/intl:
	$(call step,intl,intl)
$(S)/zlib: $(S)/fetch-zlib
	$(call step,zlib,zlib)
$(S)/libffi: $(S)/fetch-libffi
	$(call step,libffi,libffi)
$(S)/pcre2: $(S)/fetch-pcre2
	$(call step,pcre2,pcre2)
$(S)/openssl: $(S)/fetch-openssl
	$(call step,openssl,openssl)
$(S)/opus: $(S)/fetch-opus
	$(call step,opus,opus)
$(S)/glib: $(S)/fetch-glib2.0 $(S)/intl $(S)/zlib $(S)/libffi $(S)/pcre2
	$(call step,glib,glib)
$(S)/gstreamer: $(S)/fetch-gstreamer1.0 $(S)/glib
	$(call step,gstreamer,gstreamer)
$(S)/gst-base: $(S)/fetch-gst-plugins-base1.0 $(S)/gstreamer $(S)/opus $(S)/zlib
	$(call step,gst-base,gst-base)
$(S)/gst-good: $(S)/fetch-gst-plugins-good1.0 $(S)/gst-base
	$(call step,gst-good,gst-good)
$(S)/libsrtp2: $(S)/fetch-libsrtp2 $(S)/openssl
	$(call step,libsrtp2,libsrtp2)
$(S)/libnice: $(S)/fetch-libnice $(S)/gstreamer $(S)/openssl
	$(call step,libnice,libnice)
$(S)/gst-bad: $(S)/fetch-gst-plugins-bad1.0 $(S)/gst-base $(S)/libnice $(S)/libsrtp2 $(S)/openssl
	$(call step,gst-bad,gst-bad)
$(S)/curl: $(S)/fetch-curl $(S)/openssl $(S)/zlib
	$(call step,curl,curl)
$(S)/freetype: $(S)/fetch-freetype $(S)/zlib
	$(call step,freetype,freetype)
$(S)/glfw: $(S)/fetch-glfw3
	$(call step,glfw,glfw)
$(S)/fmt: $(S)/fetch-fmtlib
	$(call step,fmt,fmt)
$(S)/googletest: $(S)/fetch-googletest
	$(call step,googletest,googletest)
