-- Pass 1: create the session skeleton (run by ardour7-lua).
-- env: ZW_SESS_DIR, ZW_SESS_NAME, ZW_LEN (samples)
--      ZW_SYNC=1 / 0    set row 66 "Link Sync" to 1.0 (EXACT) / 0.0 (WAIT) on both plug-ins (default: untouched, as a new instance has it)
--      ZW_ROUTE=kick    master carries the kick (sender) track only, music disconnected (default: music only)
--      ZW_LOOKAHEAD=x   the receiver's row 69 "Lookahead" (host value: 10 ms x), ZW_ATTACK=x its row 6 "Atk Time"
--      ZW_SWITCH_AT=N   automate the receiver's Link Sync from its value to ZW_SWITCH_TO (default 1, EXACT) at sample N
io.stdout:setvbuf("no")
local dir, name = os.getenv("ZW_SESS_DIR"), os.getenv("ZW_SESS_NAME")
local len = tonumber(os.getenv("ZW_LEN"))
ARDOUR.config():set_hide_dummy_backend(false)
local be = AudioEngine:set_backend("None (Dummy)", "", "")
assert(not be:isnil(), "no dummy backend")
be:set_device_name("Silence"); be:set_sample_rate(44100); be:set_buffer_size(1024)
assert(AudioEngine:start(false) == 0, "engine start failed")
assert(create_session(dir, name, 44100), "create_session failed")

local function make_track(tname, mode, bus)
  local tl = Session:new_audio_track(2, 2, nil, 1, tname, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
  local t = tl:front()
  -- bounce an empty range: this gives a whole-file region (two mono sources) of exactly len samples,
  -- whose files run.sh then overwrites with the test signal
  local r = t:bounce_range(0, len, ARDOUR.InterThreadInfo(), t:main_outs(), false, tname)
  assert(not r:isnil(), "bounce failed")
  t:playlist():add_region(r, Temporal.timepos_t(0), 1, false, 0, 0, false)
  local p = ARDOUR.LuaAPI.new_plugin(Session, "ZELT Wump", ARDOUR.PluginType.LXVST, "")
  assert(not p:isnil(), "plugin 'ZELT Wump' (LXVST) not found")
  assert(t:add_processor_by_index(p, 0, nil, true) == 0, "add_processor failed")
  ARDOUR.LuaAPI.set_processor_param(p, 0, mode)
  ARDOUR.LuaAPI.set_processor_param(p, 1, bus)
  if os.getenv("ZW_SYNC") == "1" or os.getenv("ZW_SYNC") == "0" then
    assert(ARDOUR.LuaAPI.set_processor_param(p, 66, tonumber(os.getenv("ZW_SYNC"))), "set Link Sync failed")
  end
  -- the receiver's Lookahead (row 69) and Atk Time (row 6), as host values
  if mode == 1.0 and os.getenv("ZW_LOOKAHEAD") then
    assert(ARDOUR.LuaAPI.set_processor_param(p, 69, tonumber(os.getenv("ZW_LOOKAHEAD"))), "set Lookahead failed")
  end
  if mode == 1.0 and os.getenv("ZW_ATTACK") then
    assert(ARDOUR.LuaAPI.set_processor_param(p, 6, tonumber(os.getenv("ZW_ATTACK"))), "set Atk Time failed")
  end
  t:panner_shell():set_bypassed(true)
  print(string.format("track %s: plugin %s mode=%.3f bus=%.3f sync=%.3f latency=%d", tname, p:display_name(),
        ARDOUR.LuaAPI.get_processor_param(p, 0, true), ARDOUR.LuaAPI.get_processor_param(p, 1, true),
        ARDOUR.LuaAPI.get_processor_param(p, 66, true), p:to_insert():signal_latency()))
  return t
end
local kick, music
if os.getenv("ZW_ORDER") == "receiver-first" then
  music = make_track("music", 1.0, 0.0)  -- RECEIVER, bus 0
  kick = make_track("kick", 0.5, 0.0)    -- SENDER, bus 0
else
  kick = make_track("kick", 0.5, 0.0)    -- SENDER, bus 0
  music = make_track("music", 1.0, 0.0)  -- RECEIVER, bus 0
end
local switch_at = tonumber(os.getenv("ZW_SWITCH_AT") or "")
if switch_at then
  local p = music:nth_plugin(0)
  local al, cl, pd = ARDOUR.LuaAPI.plugin_automation(p, 66)
  assert(not al:isnil(), "no automation list for Link Sync")
  local from = ARDOUR.LuaAPI.get_processor_param(p, 66, true)
  -- a step (a ramp of 64 samples: the list takes no two points closer)
  cl:editor_add(Temporal.timepos_t(0), from, false)
  cl:editor_add(Temporal.timepos_t(switch_at), from, false)
  local to = tonumber(os.getenv("ZW_SWITCH_TO") or "1")
  cl:editor_add(Temporal.timepos_t(switch_at + 64), to, false)
  for ev in cl:events():iter() do print("event", ev.when:samples(), ev.value) end
  local ac = p:to_insert():to_automatable():automation_control(Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, 66), false)
  assert(not ac:isnil(), "no automation control for Link Sync")
  ac:set_automation_state(ARDOUR.AutoState.Play)
  print(string.format("Link Sync automated from %.1f to %.1f at %d, range %.1f..%.1f; reads %.2f before, %.2f after", from,
        to, switch_at, pd.lower, pd.upper, cl:eval(Temporal.timepos_t(switch_at - 1024)), cl:eval(Temporal.timepos_t(switch_at + 1024))))
end
if os.getenv("ZW_ROUTE") == "kick" then
  -- the master bus carries the sender (kick) only
  music:output():disconnect_all(nil)
else
  -- the master bus carries the receiver only
  kick:output():disconnect_all(nil)
end
for t in Session:get_tracks():iter() do
  print("after routing: track", t:name(), "plugin latency", t:nth_plugin(0):to_insert():signal_latency(),
        "route signal_latency", t:signal_latency())
end
Session:save_state("", false, false, false, false, false)
close_session()
print("BUILD OK")
