-- Pass 2: load the session with a given period and DSP thread setting, export the master bus.
-- env: ZW_SESS_DIR, ZW_SESS_NAME, ZW_PERIOD, ZW_THREADS ("default" or N), ZW_OUT_DIR, ZW_OUT_NAME, ZW_LEN, ZW_PRESET
--      ZW_PREROLL (optional, seconds)
io.stdout:setvbuf("no")
local dir, name = os.getenv("ZW_SESS_DIR"), os.getenv("ZW_SESS_NAME")
local period = tonumber(os.getenv("ZW_PERIOD"))
local threads = os.getenv("ZW_THREADS")
local len = tonumber(os.getenv("ZW_LEN"))
ARDOUR.config():set_hide_dummy_backend(false)
if threads ~= "default" then ARDOUR.config():set_processor_usage(tonumber(threads)) end
-- ZW_PREROLL (seconds): override export-preroll (default: Ardour's, 2.0)
if os.getenv("ZW_PREROLL") then ARDOUR.config():set_export_preroll(tonumber(os.getenv("ZW_PREROLL"))) end
print("processor-usage", ARDOUR.config():get_processor_usage(), "export-preroll", ARDOUR.config():get_export_preroll())
local be = AudioEngine:set_backend("None (Dummy)", "", "")
assert(not be:isnil(), "no dummy backend")
be:set_device_name("Silence"); be:set_sample_rate(44100); be:set_buffer_size(period)
assert(AudioEngine:start(false) == 0, "engine start failed")
assert(load_session(dir, name), "load_session failed")
print("block size", Session:get_block_size(), "backend buffer", be:buffer_size(), "rate", Session:nominal_sample_rate())
assert(Session:get_block_size() == period, "period not applied")
for t in Session:get_tracks():iter() do
  local pi = t:nth_plugin(0):to_insert()
  print("track", t:name(), "signal_latency", t:signal_latency(), "playback_latency", t:playback_latency(false),
        "plugin_latency", pi:signal_latency(), "link_sync", ARDOUR.LuaAPI.get_processor_param(t:nth_plugin(0), 66, true))
  pi:clear_stats()
end
print("worst_output_latency", Session:worst_output_latency(), "worst_route_latency", Session:worst_route_latency())
-- threads of this process
local f = io.open("/proc/self/stat"); local pid = f:read("*l"):match("^(%d+)"); f:close()
local h = io.popen("cat /proc/" .. pid .. "/task/*/comm | sort | uniq -c | sort -rn | tr -s ' ' | tr '\\n' ';'")
print("threads:", h:read("*a")); h:close()
local e = Session:simple_export()
e:set_name(os.getenv("ZW_OUT_NAME"))
e:set_folder(os.getenv("ZW_OUT_DIR"))
e:set_range(0, len)
assert(e:set_preset(os.getenv("ZW_PRESET")), "export preset not found")
assert(e:check_outputs(), "check_outputs failed")
assert(e:run_export(), "run_export failed")
print("xruns", Session:get_xrun_count())
-- per-plug-in DSP timing (PluginInsert::get_stats: min, max [us], avg, dev [us]) over the export
for t in Session:get_tracks():iter() do
  local pi = t:nth_plugin(0):to_insert()
  local ok, r = pi:get_stats(0, 0, 0.0, 0.0)
  if type(r) == "table" then
    print(string.format("stats %s ok=%s instances=%d min=%s max=%s avg=%s dev=%s plugin_latency=%d", t:name(), tostring(ok),
          pi:get_count(), tostring(r[1]), tostring(r[2]), tostring(r[3]), tostring(r[4]), pi:signal_latency()))
  else
    print("stats", t:name(), ok, r)
  end
end
print("worst_output_latency(after)", Session:worst_output_latency(), "worst_route_latency(after)", Session:worst_route_latency())
close_session()
print("RENDER OK")
