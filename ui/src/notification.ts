// A page holding the call notification view alone, with only the theme and utility sheet.
import './app.css';
import { mount } from 'svelte';
import NotificationWindow from './views/NotificationWindow.svelte';

const target = document.getElementById('notification-app');
if (target) mount(NotificationWindow, { target });
