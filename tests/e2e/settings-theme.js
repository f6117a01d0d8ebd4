// "settings:set" with a theme changes the settings and reaches the page as
// "settings:changed".
t.listen('settings:changed');
const before = await t.call('settings:get');
await t.check('the theme starts as the system\'s', (before.theme || 'system') === 'system', before);

const after = await t.call('settings:set', { theme: 'dark' });
await t.equal('settings:set answers the new theme', after.theme, 'dark');
const heard = await t.until(() => t.heard('settings:changed').length > 0 && t.heard('settings:changed'),
                            'settings:changed');
await t.equal('the page hears the new theme', heard[0][0].theme, 'dark');
await t.equal('the settings keep the new theme', (await t.call('settings:get')).theme, 'dark');

const dark = () => document.querySelector('[data-theme-btn="dark"]');
await t.until(() => dark() && dark().classList.contains('on'), 'the Dark button marked');
await t.check('the page marks the Dark button', dark().getAttribute('aria-pressed') === 'true');

// Only the updates module writes "updateCheck": a page's patch keeps its
// other keys and leaves that one as it was.
const kept = (await t.call('settings:get')).updateCheck;
const patched = await t.call('settings:set', { theme: 'light', updateCheck: 'never-from-a-page' });
await t.equal('a patch with updateCheck applies its other keys', patched.theme, 'light');
await t.equal('updateCheck is left as it was', [patched.updateCheck, (await t.call('settings:get')).updateCheck],
              [kept, kept]);
