<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="en_US">
<context>
    <name>velmora::ActiveAppHint</name>
    <message>
        <source>Turn on the Velmora extension for GNOME</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Velmora can record which application you work in once its GNOME Shell extension is on. Turn on “Velmora active window” in the Extensions app, or run: gnome-extensions enable %1. Tracking goes on without it.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>velmora::AuthConfirmationScreen</name>
    <message>
        <source>Waiting for approval</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting for sign-in</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting for sign-in...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>We&apos;ve opened your browser. Sign in to your Velmora account — this app will update automatically.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open browser again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign-in code </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign-in did not complete</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>velmora::AuthSuccessScreen</name>
    <message>
        <source>Signed in</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Signed in!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Setting things up...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Welcome back, </source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>velmora::AuthenticationProvider</name>
    <message>
        <source>Could not reach sign-in service</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed to start sign-in</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown Device</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Approved response missing access token</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign-in was not started</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign-in timed out</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign-in session no longer valid</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version </source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>velmora::AuthenticationScreen</name>
    <message>
        <source>Velmora logo</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Welcome to Velmora</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Honest time tracking for modern teams.
Sign in to start your first session.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign in to your account</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OR</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> Continue with SSO </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Continue with SSO</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not start sign-in</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>velmora::AutoPauseBanner</name>
    <message>
        <source>Resume</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Resume tracking</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>velmora::DesktopMenuBar</name>
    <message>
        <source>Application menu bar</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About Velmora</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;b&gt;Velmora&lt;/b&gt;&lt;br&gt;Version %1 (%2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Settings…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hide Velmora</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quit Velmora</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>velmora::LoadingSpinner</name>
    <message>
        <source>Loading</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>velmora::MenuBarService</name>
    <message>
        <source>Velmora · </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pause</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Resume</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>End Session…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Velmora</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quit Velmora</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>velmora::MonitoringInfoScreen</name>
    <message>
        <source>Screenshots</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Taken every 10 mins during active sessions</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>App &amp; Browser Usage</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Apps open &amp; URLs visited (tab title only)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Activity Level</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keyboard &amp; mouse frequency — not what you type</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Time &amp; Attendance</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>When you clock in/out and total hours worked</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ACTIVE</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>What your employer monitors</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your admin has configured activity tracking for this workspace. Here&apos;s exactly what&apos;s captured while you&apos;re active.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>I understand, continue</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>velmora::OnboardingScreen</name>
    <message>
        <source>Track time,
effortlessly</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hit Start when you begin work, Pause for breaks, Stop when you&apos;re done. That&apos;s it — Velmora handles everything else.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Next</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Screenshots show
your work</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Every 10 minutes, Velmora quietly captures your screen. Your manager can review these in your work diary — giving everyone full visibility.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Submit timesheets
in one click</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>At the end of each day, review your tracked time and submit for manager approval. No spreadsheets, no manual entry.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show me around</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Page 1 of %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Page %1 of %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Introduction pages</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Skip intro</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>velmora::OnboardingSuccessScreen</name>
    <message>
        <source>All set</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You&apos;re all set, &lt;span style=&quot;color:%1&quot;&gt;%2!&lt;/span&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You&apos;re all set, </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose a project and hit Start Timer to
begin tracking your first session.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start tracking</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Take another look around</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>User</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>velmora::OtherAccountsWork</name>
    <message>
        <source>Keep it</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove the recording of another account for good? It cannot be uploaded then.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove the %1 recordings of another account for good? They cannot be uploaded then.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 recording of another account waits on this computer. It is uploaded when that account signs in here again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 recordings of another account wait on this computer. They are uploaded when that account signs in here again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove for good</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove the other account&apos;s recordings</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>velmora::PauseChoices</name>
    <message>
        <source>Pausing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pause when the screen locks</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pause after no input for</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Off</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 minutes</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>velmora::PermissionProvider</name>
    <message>
        <source>Unknown Error</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>velmora::PermissionRequestScreen</name>
    <message>
        <source>Screen Capture</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Captures screenshots every 10 minutes for your work diary.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>App Usage</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tracks which apps are active during your session (via Accessibility).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Browser URL Activity</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Records URLs visited in Chrome, Safari &amp; Firefox during tracked time.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Notifications</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Alerts for timer start/stop, screenshots, and timesheet reminders.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allow access</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Velmora needs a couple of permissions to capture your work. You can adjust these any time in System Settings.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>REQUIRED</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OPTIONAL</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> granted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Grant</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Grant </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Continue</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Some features will be limited without required permissions</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>velmora::ProjectList</name>
    <message>
        <source>Could not load projects</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>velmora::ProjectSelector</name>
    <message>
        <source>Choose project</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Search projects</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loading projects</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No project selected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No projects found</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No projects assigned</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Contact your admin to be assigned a project before you can start tracking.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>velmora::QtSystemTray</name>
    <message>
        <source>Velmora tray menu</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>velmora::RefusedWorkNote</name>
    <message>
        <source>1 item the server refused is kept on this computer and not uploaded. The server said: “%1”</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 items the server refused are kept on this computer and not uploaded. The server last said: “%2”</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>velmora::SessionBanners</name>
    <message>
        <source>Syncing offline work</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sync progress</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preparing upload…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 of %2 screenshots uploaded</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Session %1 of %2 · </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unended session</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You still have a session running. Resume it, or end it and start a new one.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dismiss</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Resume</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>End &amp; Start New</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Day Complete!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Total Time</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Screenshots</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Submit Timesheet</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Continue session</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Great work today, </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>User</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Recording on this computer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server cannot be reached. Your time, screenshots and activity are saved here and will be uploaded when the connection is back.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign in again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign in again to upload your work</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server no longer accepts this sign-in. Tracking goes on, and your time, screenshots and activity are kept on this computer until you sign in again.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>velmora::SettingsScreen</name>
    <message>
        <source>Initials </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your account</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Back</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start at login</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Starts Velmora in the tray when you log in</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Log out</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>this account</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 recording not yet uploaded will be sent when you sign in again as %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 recordings not yet uploaded will be sent when you sign in again as %2.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>velmora::SplashScreen</name>
    <message>
        <source>Loading your profile</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Velmora logo</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Velmora</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No profile found</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your sign-in could not be read from the keyring. Unlock it, then try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Try again</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>velmora::TrackerFormat</name>
    <message>
        <source>%1h %2m</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Started at %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 sec ago</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 min ago</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 hr ago</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>velmora::TrackerProvider</name>
    <message>
        <source>Select a project before you start tracking</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Syncing earlier offline work — try again in a moment</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not start tracking</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Paused while your computer was asleep</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Paused while your screen was locked</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You were away since %1 — tracking paused</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tracking paused</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>velmora::TrackerScreen</name>
    <message>
        <source>No screenshot yet</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Latest screenshot</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Latest Screenshot</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Collapse latest screenshot</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Expand latest screenshot</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ready to track</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tracking · Active</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Paused · On break</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Day complete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ACTIVE PROJECT</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start Timer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pause</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Resume</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>End session</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Today</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Screenshots</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start your session</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tracking session</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Timer paused</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Elapsed time: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Today: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Screenshots: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>velmora::UserProvider</name>
    <message>
        <source>Could not load your profile</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
